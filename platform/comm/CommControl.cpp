#include "CommControl.h"

#include <QSerialPort>

namespace carddesk {

struct CommControl::Private {
    int commPort = 1;
    QString settings = QStringLiteral("9600,n,8,1");
    int inBufferSize = 1024;
    int outBufferSize = 512;
    int sThreshold = 0;
    int rThreshold = 0;
    QString parityReplace = QStringLiteral("?");
    int commEvent = 0;
    CommError error = CommError::None;
    QString errorText;
};

CommControl::CommControl(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}
CommControl::~CommControl() = default;

int CommControl::CommPort() const { return d->commPort; }
bool CommControl::setCommPort(int port) { d->commPort = port; return true; }
QString CommControl::Settings() const { return d->settings; }
bool CommControl::setSettings(const QString &settings) { d->settings = settings; return true; }
int CommControl::InBufferSize() const { return d->inBufferSize; }
bool CommControl::setInBufferSize(int size) { d->inBufferSize = size; return true; }
int CommControl::OutBufferSize() const { return d->outBufferSize; }
bool CommControl::setOutBufferSize(int size) { d->outBufferSize = size; return true; }
int CommControl::SThreshold() const { return d->sThreshold; }
bool CommControl::setSThreshold(int n) { d->sThreshold = n; return true; }
int CommControl::RThreshold() const { return d->rThreshold; }
bool CommControl::setRThreshold(int n) { d->rThreshold = n; return true; }
QString CommControl::ParityReplace() const { return d->parityReplace; }
bool CommControl::setParityReplace(const QString &c) { d->parityReplace = c; return true; }
bool CommControl::PortOpen() const { return false; }
bool CommControl::setPortOpen(bool) { return false; }
bool CommControl::setOutput(const QByteArray &) { return false; }
bool CommControl::setOutput(const QString &) { return false; }
QString CommControl::Input() { return {}; }
QByteArray CommControl::InputBytes() { return {}; }
int CommControl::CommEvent() const { return d->commEvent; }
CommError CommControl::lastError() const { return d->error; }
QString CommControl::lastErrorText() const { return d->errorText; }
QString CommControl::devicePath() const { return {}; }

}  // namespace carddesk
