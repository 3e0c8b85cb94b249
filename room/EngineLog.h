#pragma once

#include <sstream>
#include <string>

// Diagnostic lines of the engine and its workers on std::cout. Each line is formatted first and
// written in one call, so that lines of concurrent workers do not interleave. Numbers use the
// stream's default formatting (48000.0 prints as 48000). Not for the audio thread.
namespace EngineLog
{
void write(const std::string& line);

template<typename... Parts>
void line(const Parts&... parts)
{
    std::ostringstream text;
    (text << ... << parts);
    write(text.str());
}
} // namespace EngineLog
