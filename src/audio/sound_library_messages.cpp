/*
 * Turns ALSA's printf-style diagnostics and JACK's finished strings into one log message each,
 * through callbacks that the last function registers with both libraries.
 */
#include "audio/sound_library_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/log.h"

namespace rudodivo {
namespace {

// Long enough for any ALSA configuration error; a longer one is cut.
constexpr std::size_t soundLibraryMessageBytes = 512;

void logAlsaMessage(const char* /*file*/, int /*line*/, const char* /*function*/, int error, const char* format, ...)
{
    char text[soundLibraryMessageBytes];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf counts the terminating null in the size, so a message of 600 characters keeps its
    // first 511.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string message = "ALSA: ";
    message += text;
    if (error != 0) {
        message += " (";
        message += snd_strerror(error);
        message += ")";
    }
    logLine(LogLevel::debug, "audio", message);
}

void logJackMessage(const char* text)
{
    // Appending a null pointer to a std::string is undefined, so null becomes empty text.
    logLine(LogLevel::debug, "audio", std::string("JACK: ") + (text != nullptr ? text : ""));
}

}  // namespace

void routeSoundLibraryMessagesToLog()
{
    snd_lib_error_set_handler(logAlsaMessage);
    jack_set_error_function(logJackMessage);
    jack_set_info_function(logJackMessage);
}

}  // namespace rudodivo
