/*
 * Writes each engine log line to std::cout and flushes it at once.
 */
#include "room/EngineLog.h"

#include <iostream>

void EngineLog::write(const std::string& line)
{
    // The newline joins the text first, so both go out in one insertion.
    std::cout << (line + '\n') << std::flush;
}
