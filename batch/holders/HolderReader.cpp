#include "batch/holders/HolderReader.h"

#include <QFile>
#include <QMetaObject>

namespace carddesk {

CardTextReader ViewCardReader(NumberView view, std::uint64_t high)
{
    return [view, high](const QString &text, QString *why) -> std::optional<std::uint64_t> {
        std::string error;
        auto card = ParseNumberView(view, text.trimmed().toStdString(), high, &error);
        if (!card && why) {
            *why = QString::fromStdString(error);
        }
        return card;
    };
}

HolderReader::HolderReader(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<HolderFile>();
    qRegisterMetaType<HolderImport>();
}

HolderReader::~HolderReader()
{
    stop();
}

void HolderReader::stop()
{
    if (m_stop) {
        m_stop->store(true);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_stop.reset();
}

void HolderReader::start(std::function<void(int job, const std::atomic_bool &stop)> work)
{
    stop();
    const int job = ++m_job;
    m_stop = std::make_shared<std::atomic_bool>(false);
    m_thread = std::thread([job, flag = m_stop, work = std::move(work)] { work(job, *flag); });
}

int HolderReader::read(const QString &path)
{
    start([path, this](int job, const std::atomic_bool &stopFlag) {
        // The reader outlives its thread (its destructor joins), so the
        // queued calls below may name it; they run on its own thread.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            QMetaObject::invokeMethod(
                this, [this, job, why = f.errorString()] { emit failed(job, why); }, Qt::QueuedConnection);
            return;
        }
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError) {
            QMetaObject::invokeMethod(
                this, [this, job, why = f.errorString()] { emit failed(job, why); }, Qt::QueuedConnection);
            return;
        }
        int lastPercent = -1;
        HolderFile file = ReadHolderFile(
            bytes,
            [&](qsizetype done, qsizetype total) {
                const int percent = total > 0 ? int(done * 100 / total) : 100;
                if (percent != lastPercent) {
                    lastPercent = percent;
                    QMetaObject::invokeMethod(
                        this, [this, job, percent] { emit progress(job, percent); }, Qt::QueuedConnection);
                }
            },
            &stopFlag);
        if (stopFlag.load()) {
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, job, file = std::move(file)] { emit fileRead(job, file); }, Qt::QueuedConnection);
    });
    return m_job;
}

int HolderReader::take(const HolderFile &file, const HolderColumns &columns, const CardTextReader &readCard)
{
    start([this, file, columns, readCard](int job, const std::atomic_bool &stopFlag) {
        QString error;
        auto holders = TakeHolders(file, columns, readCard, &error);
        if (stopFlag.load()) {
            return;
        }
        if (!holders) {
            QMetaObject::invokeMethod(
                this, [this, job, error] { emit failed(job, error); }, Qt::QueuedConnection);
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, job, h = std::move(*holders)] { emit taken(job, h); }, Qt::QueuedConnection);
    });
    return m_job;
}

}  // namespace carddesk
