#include "platform/profile/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace carddesk {

namespace {

std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder, not a regular file";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode))
        return "it is a character device, not a regular file";
    if (S_ISBLK(mode))
        return "it is a block device, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    return "it is not a regular file";
}

RegularFileRead Refused(std::string why, int error)
{
    RegularFileRead r;
    r.status = RegularFileRead::Status::Refused;
    r.why = std::move(why);
    r.error = error;
    return r;
}

}  // namespace

RegularFileRead ReadRegularFile(const std::string &path, std::size_t limit)
{
    // O_NONBLOCK makes the open of a FIFO with no writer return at once; the
    // kind is then checked on the descriptor itself, so nothing swapped in
    // between a stat and the open is ever read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) {
            struct stat st {};
            // The name is there but leads nowhere: a link to a file that went.
            if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return Refused("it is a link to a file that does not exist", e);
            return {};
        }
        if (e == ENXIO)  // a socket, or a FIFO opened for writing only
            return Refused("it is not a regular file", e);
        return Refused(std::strerror(e), e);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return Refused(std::strerror(e), e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refused(KindOf(st.st_mode), 0);
    }
    RegularFileRead r;
    r.status = RegularFileRead::Status::Read;
    char buffer[65536];
    while (r.text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - r.text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return Refused(std::strerror(e), e);
        }
        if (n == 0)
            break;
        r.text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return r;
}

}  // namespace carddesk
