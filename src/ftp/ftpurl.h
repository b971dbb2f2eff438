#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

// An ftp:// address as the diagnostic commands take it:
//   ftp://user:password@host:port/folder/file
// Every part may be percent-encoded, so a password or a path may hold blanks, '@', ':' or '/'.
struct FtpUrl
{
    std::string user = "anonymous";
    std::string password = "veltrano@";
    std::string host;
    std::string port = "21";
    // The decoded path components, in order; empty components (doubled or trailing slashes)
    // are dropped. An encoded "%2F" stays inside its component.
    std::vector<std::string> path;

    // The components joined with '/', without a leading one: the folder relative to the log-on
    // folder (all of them, or all but the last).
    std::string folder(bool withLast) const;
    // The last component, empty when there is none.
    std::string fileName() const { return path.empty() ? std::string() : path.back(); }
};

// Decodes %XY escapes; throws Error for a '%' not followed by two hexadecimal digits.
std::string percentDecode(std::string_view text);

// Throws Error with a message that names the fault for an address that is not ftp://, or whose
// parts decode to a line break or a NUL. No message shows the password.
FtpUrl parseFtpUrl(std::string_view url);

// The address as it may be shown: a password in it replaced by "****".
std::string redactFtpUrl(std::string_view url);

} // namespace veltrano
