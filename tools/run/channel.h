#pragma once

#include <string>
#include <vector>

#include "job/job.h"
#include "report/file_report.h"

// The messages between the command and its workers over pipes: a list of byte
// strings, each with its length, so that any file name passes unchanged.
using Message = std::vector<std::string>;

// A worker reads jobs on standard input and answers on the pipe it was given
// as standard output; a picture asked on standard output ("-") goes to
// kPictureFd, where the parent passes its own standard output.
inline constexpr int kPictureFd = 3;

// False when the pipe is gone.
bool SendMessage(int fd, const Message& message);
// Reads messages off one pipe, keeping what came after the last whole one.
class MessageReader {
public:
    explicit MessageReader(int fd) : fd_(fd) {}
    // Blocks until a whole message came; false at the end of the pipe.
    bool Receive(Message* message);

private:
    int fd_;
    std::string buffer_;
};
// Takes one whole message off the front of `buffer`, if it holds one.
bool TakeMessage(std::string* buffer, Message* message);

Message JobMessage(const Job& job);
bool ReadJob(const Message& message, Job* job);

// A worker's answer: "report" with a rendered report, or "fatal" with a line
// that ends the run.
Message ReportMessage(const RenderedReport& report);
Message FatalMessage(const std::string& line);
bool ReadReport(const Message& message, RenderedReport* report);
