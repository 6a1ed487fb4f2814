/*
 * Sorts errno values into the kinds of FileError and builds readable text for failures.
 * fromReading and fromWriting choose a kind by context, then the constructor fixes the message
 * from the path and error number. errorDescription works apart from them, on a captured exception.
 */
#include "config/file_error.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace rudodivo {

namespace {

// An error number of 0 means no system cause; message() would give the system's text for no error,
// so it is replaced.
std::string describe(int systemError, const std::filesystem::path& path)
{
    // std::generic_category gives strerror's text without its thread hazards.
    const std::string reason =
        systemError != 0 ? std::error_code(systemError, std::generic_category()).message() : "Unknown error";
    return path.string() + ": " + reason;
}

}  // namespace

// The base class is initialised before the members, so describe() reads path before it is moved
// into path_.
FileError::FileError(Kind kind, int systemError, std::filesystem::path path)
    : std::runtime_error(describe(systemError, path)), kind_(kind), systemError_(systemError), path_(std::move(path))
{
}

FileError FileError::fromReading(int systemError, std::filesystem::path path)
{
    Kind kind = Kind::fileReadUnknown;
    switch (systemError) {
    case ENOENT:
        kind = Kind::fileReadNoSuchFile;
        break;
    case EACCES:
    case EPERM:
        kind = Kind::fileReadNoPermission;
        break;
    case EFBIG:
        kind = Kind::fileReadTooLarge;
        break;
    default:
        break;
    }
    return FileError(kind, systemError, std::move(path));
}

// ENOENT gives fileNoSuchFile here but fileReadNoSuchFile in fromReading; isNoSuchFile() accepts
// both.
FileError FileError::fromWriting(int systemError, std::filesystem::path path)
{
    Kind kind = Kind::fileWriteUnknown;
    switch (systemError) {
    case ENOENT:
        kind = Kind::fileNoSuchFile;
        break;
    case EACCES:
    case EPERM:
        kind = Kind::fileWriteNoPermission;
        break;
    case ENOSPC:
    case EDQUOT:
        kind = Kind::fileWriteOutOfSpace;
        break;
    case EROFS:
        kind = Kind::fileWriteVolumeReadOnly;
        break;
    case EEXIST:
        kind = Kind::fileWriteFileExists;
        break;
    default:
        break;
    }
    return FileError(kind, systemError, std::move(path));
}

std::string errorDescription(const std::exception_ptr& error)
{
    if (!error) {
        return {};
    }
    // Rethrowing gives access to the object behind the pointer. The catch-all covers types not
    // derived from std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace rudodivo
