#pragma once
// Reading a whole file by name the one way every file of ours is read: the
// open never waits (a FIFO or a terminal under the name would hold the
// program until something wrote into it), and only a regular file, or a link
// to one, is read at all. A device, a folder, a FIFO or a socket is refused
// with the reason, before a byte is read.
//
// Threads: any; nothing is shared. Errors: the outcome says what happened in
// plain words with errno where the system gave one.

#include <cstddef>
#include <string>

namespace carddesk {

struct RegularFileRead {
    enum class Status { Read, Absent, Refused };
    Status status = Status::Absent;
    std::string text;  // the file's bytes, up to the limit; empty unless Read
    std::string why;   // plain words for Refused: "it is a FIFO, not a regular file"
    int error = 0;     // errno for Refused, when the system gave one

    bool ok() const { return status == Status::Read; }
};

// A missing file (or a missing folder on the way) is Absent, not Refused:
// most of our files are optional. A dangling link is Refused, since someone
// meant a file to be there. Reads at most limit bytes.
RegularFileRead ReadRegularFile(const std::string &path, std::size_t limit = std::size_t(1) << 20);

}  // namespace carddesk
