#pragma once

// The error of a failed file operation: what kind of failure it was, the
// system's error number, the path it concerned, and a readable description
// ("<path>: <system description>") that is the text shown to the
// administrator.

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace rudodivo {

class FileError : public std::runtime_error {
public:
    enum class Kind {
        fileNoSuchFile,           // the file or a folder on its path does not exist
        fileReadNoSuchFile,       // the same, found when opening a file to read it
        fileReadNoPermission,     // reading was refused
        fileReadTooLarge,         // the file is larger than the reader accepts
        fileReadUnknown,          // any other read failure
        fileWriteNoPermission,    // writing, moving or creating was refused
        fileWriteOutOfSpace,      // the volume or the quota is full
        fileWriteVolumeReadOnly,  // the volume is mounted read-only
        fileWriteFileExists,      // something already lies where a new item goes
        fileWriteUnknown,         // any other write failure
    };

    // `systemError` is the errno value behind the failure (0 when none).
    FileError(Kind kind, int systemError, std::filesystem::path path);

    // The kind a failed read (open, read) with this errno value falls into.
    static FileError fromReading(int systemError, std::filesystem::path path);
    // The kind a failed write, move or folder creation falls into.
    static FileError fromWriting(int systemError, std::filesystem::path path);

    Kind kind() const noexcept { return kind_; }
    int systemError() const noexcept { return systemError_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    // Same text as what().
    std::string description() const { return what(); }

    // The file (or a folder on its way) does not exist.
    bool isNoSuchFile() const noexcept { return kind_ == Kind::fileNoSuchFile || kind_ == Kind::fileReadNoSuchFile; }

private:
    Kind kind_;
    int systemError_;
    std::filesystem::path path_;
};

// The readable text of a failure handed over as an exception pointer: its
// what() (for a FileError its description, for a DecodingError the coding
// path and description); empty for a null pointer.
std::string errorDescription(const std::exception_ptr& error);

}  // namespace rudodivo
