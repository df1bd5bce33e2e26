#include "testsupport/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace carddesk::testing {

TempFolder::TempFolder()
{
    // Short on purpose: a server's socket path inside must stay under the
    // 107 bytes a unix socket name may have.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/cd-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = buf.data();
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // Files a test made read-only go too: remove_all needs only the folder's
    // own permissions.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace carddesk::testing
