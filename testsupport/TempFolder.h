#pragma once
// A folder of its own for one test, removed with everything in it when the
// test ends, passed or failed.

#include <string>

namespace carddesk::testing {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace carddesk::testing
