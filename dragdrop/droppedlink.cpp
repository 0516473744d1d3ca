#include "dragdrop/droppedlink.h"

#include "platform/dragdata.h"
#include "tree/filedescriptor.h"
#include "tree/linktree.h"
#include "tree/outline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::string firstLineOf(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? MakerSiteAddress : "";
    // Opening without waiting and looking at what was opened, not at the
    // name, keeps a pipe put in the file's place meanwhile from blocking.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};

    std::string line;
    char buffer[512];
    // One byte past the limit tells a line end that follows a full line.
    while (line.size() <= MaxStoredLength) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
        if (line.find('\n') != std::string::npos)
            break;
    }
    line.resize(std::min(line.find('\n'), line.size()));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > MaxStoredLength)
        line.resize(MaxStoredLength);
    return line;
}

std::string storedTextOf(const TDragData& item)
{
    // Equal names mark a file. A browser's link titled with its own address
    // has them too; it comes through another mechanism than the file one.
    const bool file = item.SourceFileName == item.TargetFileName && item.MechanismKind == mkFile;
    const std::string& name = file ? item.SourceFileName : item.TargetFileName;
    const std::string address =
        file ? firstLineOf(item.ContainerName + item.SourceFileName) : item.SourceFileName;
    return cleanNodeText(linkText(linkName(name), address));
}
