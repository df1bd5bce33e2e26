#pragma once
// Reads a holders file and takes its holders on a thread of its own, so a
// file of fifty thousand people on a slow disk never holds the window.
// One job at a time: a new one stops the one running. Answers arrive as
// queued signals on the owner's thread, each with the job's number, so an
// answer of a job since replaced is recognised and dropped. The thread of
// a job ends when the job does; the reader's destructor stops and joins it.

#include "batch/holders/HolderImport.h"
#include "common/NumberViews.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

namespace carddesk {

// Reads a card number in view; the bits the view lacks from high (the
// desk's leading bits as the view takes them).
CardTextReader ViewCardReader(NumberView view, std::uint64_t high);

class HolderReader : public QObject {
    Q_OBJECT
public:
    explicit HolderReader(QObject *parent = nullptr);
    ~HolderReader() override;

    // Reads and splits path; answers with fileRead or failed.
    int read(const QString &path);
    // Takes the holders of a file read before; answers with taken or failed.
    int take(const HolderFile &file, const HolderColumns &columns, const CardTextReader &readCard);
    void stop();

signals:
    void progress(int job, int percent);
    void fileRead(int job, const carddesk::HolderFile &file);
    void taken(int job, const carddesk::HolderImport &holders);
    void failed(int job, const QString &why);

private:
    void start(std::function<void(int job, const std::atomic_bool &stop)> work);

    std::thread m_thread;
    std::shared_ptr<std::atomic_bool> m_stop;
    int m_job = 0;
};

}  // namespace carddesk

Q_DECLARE_METATYPE(carddesk::HolderFile)
Q_DECLARE_METATYPE(carddesk::HolderImport)
