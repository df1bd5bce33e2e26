#pragma once
// Environment variables a test changes for the code under test, put back as
// they were when the test ends, passed or failed. Each named variable is
// saved and removed when the owner is made, and set again (or removed, when
// it was not set) when the owner goes.

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace carddesk::testing {

class SavedEnvironment {
public:
    // Nothing saved yet: set() and unset() save what they change.
    SavedEnvironment() = default;
    explicit SavedEnvironment(std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            const char *value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~SavedEnvironment()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    SavedEnvironment(const SavedEnvironment &) = delete;

    // Sets or removes a variable for the code under test; one not named at
    // the start is saved first, so it too is put back.
    void set(const char *name, const std::string &value)
    {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char *name)
    {
        remember(name);
        ::unsetenv(name);
    }
    SavedEnvironment &operator=(const SavedEnvironment &) = delete;

private:
    void remember(const char *name)
    {
        for (const auto &saved : m_saved)
            if (saved.first == name)
                return;
        const char *value = std::getenv(name);
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace carddesk::testing
