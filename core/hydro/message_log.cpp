#include <ctime>
#include <fstream>
#include <iostream>

#include "brelvan.hpp"

void logMessage(const std::string& message) {
    std::ofstream log("hydro_calculator.log", std::ios::app);
    if (!log) {
        std::cerr << "Unable to open log file." << std::endl;
        return;
    }
    const std::time_t now = std::time(nullptr);
    // ctime's text ends in a line feed, so ": " starts the entry's second
    // line. The entry is written in one piece: the log is opened in append
    // mode, so one write keeps processes logging at once from interleaving
    // inside an entry.
    std::string entry = std::ctime(&now);
    entry += ": ";
    entry += message;
    entry += '\n';
    log.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    log.flush();
    log.close();
    // A write, flush or close that failed (a full disk) lost the entry:
    // said as a log that cannot be opened is, so that it is never silent.
    if (!log) {
        std::cerr << "Unable to open log file." << std::endl;
    }
}
