#pragma once

#include <string>
#include <vector>

#include "file_report.h"

// The messages between the command and its workers over pipes: a list of byte
// strings, each with its length, so that any file name passes unchanged.
using Message = std::vector<std::string>;

// False when the pipe is gone.
bool SendMessage(int fd, const Message& message);
// Blocks until a whole message came; false at the end of the pipe.
bool ReceiveMessage(int fd, Message* message);
// Takes one whole message off the front of `buffer`, if it holds one.
bool TakeMessage(std::string* buffer, Message* message);

Message JobMessage(const Job& job);
bool ReadJob(const Message& message, Job* job);

// A worker's answer: "report" with a rendered report, or "fatal" with a line
// that ends the run.
Message ReportMessage(const RenderedReport& report);
Message FatalMessage(const std::string& line);
bool ReadReport(const Message& message, RenderedReport* report);
