#pragma once
// The programs name serial ports as the desk does, COM1 to COM9. This is the
// whole mapping from those names to devices: CARDDESK_COMn when it is set and
// not empty, else /dev/ttyS<n-1>.

#include <optional>
#include <string>
#include <string_view>

namespace carddesk {

inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 9;

// Device path for COMn; empty for a number outside 1-9.
std::string ComPortDevicePath(int portNumber);

// "COM3" (any case, blanks around it ignored) gives 3; anything that is not
// COM followed by one digit 1-9 gives nothing.
std::optional<int> ParseComPortName(std::string_view name);

}  // namespace carddesk
