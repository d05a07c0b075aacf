/*
 * Packs lists of strings into bytes for a pipe and unpacks them again, then builds jobs and
 * reports on top of that. On the wire a message is a count, then each string as its length and its
 * bytes. Jobs and reports are flattened into such lists by position, with the first string naming
 * the kind, so each writer and its reader must be changed together.
 */
#include "run/channel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "output/write_all.h"

namespace {

// Copies the number's four bytes in the machine's own order, which suits a pipe whose two ends run
// on one machine. ReadNumber must mirror it.
void AppendNumber(std::string* out, uint32_t value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool ReadNumber(const std::string& in, size_t* at, uint32_t* value) {
    // The subtraction is unsigned, so *at must not lie past the end. Callers keep to this by
    // moving it only over bytes already checked. The number is copied because it may start at an
    // unaligned address.
    if (in.size() - *at < sizeof *value) return false;
    std::memcpy(value, in.data() + *at, sizeof *value);
    *at += sizeof *value;
    return true;
}

// Parses one message from `in`; answers the bytes it took, 0 when incomplete.
size_t Parse(const std::string& in, Message* message) {
    // Starts from the front on each call and fills a local list, so an incomplete message leaves
    // the caller's untouched. {"ab", "c"} takes 4 + (4 + 2) + (4 + 1) = 15 bytes. Even an empty
    // message takes 4, so 0 can stand for incomplete.
    size_t at = 0;
    uint32_t count = 0;
    if (!ReadNumber(in, &at, &count)) return 0;
    Message parsed;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!ReadNumber(in, &at, &length) || in.size() - at < length) return 0;
        parsed.push_back(in.substr(at, length));
        at += length;
    }
    *message = std::move(parsed);
    return at;
}

// The count goes in front because the list sits in the middle of a message, and the reader must
// know where the next part begins.
void AppendList(Message* message, const std::vector<std::string>& list) {
    message->push_back(std::to_string(list.size()));
    message->insert(message->end(), list.begin(), list.end());
}

// Each issue as its kind's number, then its text.
void AppendIssues(Message* message, const std::vector<Issue>& issues) {
    message->push_back(std::to_string(issues.size()));
    for (const Issue& issue : issues) {
        message->push_back(std::to_string(issue.kind));
        message->push_back(issue.text);
    }
}

bool ReadIssues(const Message& message, size_t* at, std::vector<Issue>* issues) {
    if (*at >= message.size()) return false;
    const size_t count = std::stoul(message[(*at)++]);
    // Each issue takes two strings. Dividing what is left, instead of doubling the count, can't
    // overflow: with 5 strings left at most 2 issues are accepted.
    if ((message.size() - *at) / 2 < count) return false;
    issues->clear();
    for (size_t i = 0; i < count; ++i, *at += 2) {
        const unsigned long kind = std::stoul(message[*at]);
        // Checked before the cast, so that no number outside the enum becomes a kind.
        if (kind >= Issue::kKindCount) return false;
        issues->push_back({static_cast<Issue::Kind>(kind), message[*at + 1]});
    }
    return true;
}

bool ReadList(const Message& message, size_t* at, std::vector<std::string>* list) {
    if (*at >= message.size()) return false;
    const size_t count = std::stoul(message[(*at)++]);
    // The bounds are checked before the iterators are formed, as one past the end would be
    // undefined.
    if (message.size() - *at < count) return false;
    list->assign(message.begin() + static_cast<long>(*at), message.begin() + static_cast<long>(*at + count));
    *at += count;
    return true;
}

}  // namespace

bool SendMessage(int fd, const Message& message) {
    // The whole message is gathered first and handed to WriteAll in one call.
    std::string bytes;
    AppendNumber(&bytes, static_cast<uint32_t>(message.size()));
    for (const std::string& part : message) {
        AppendNumber(&bytes, static_cast<uint32_t>(part.size()));
        bytes += part;
    }
    return WriteAll(fd, bytes.data(), bytes.size());
}

bool TakeMessage(std::string* buffer, Message* message) {
    const size_t used = Parse(*buffer, message);
    if (used == 0) return false;
    // Only the bytes used are dropped; the start of a following message stays for the next call.
    buffer->erase(0, used);
    return true;
}

bool MessageReader::Receive(Message* message) {
    // The buffer is tried before reading, since one read may have brought several messages and a
    // further read could block with one already waiting. A pipe that ends in the middle of a
    // message gives false.
    while (!TakeMessage(&buffer_, message)) {
        char chunk[4096];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

Message JobMessage(const Job& job) {
    return {"job",       job.input,    job.thumbnail, job.keepExisting ? "1" : "0",
            job.sheet,   job.previews, job.page,      job.walked ? "1" : "0",
            job.animated};
}

bool ReadJob(const Message& message, Job* job) {
    // Nine strings are the kind and the eight fields in JobMessage's order. A field added there
    // changes this number and the positions below.
    if (message.size() != 9 || message[0] != "job") return false;
    job->input = message[1];
    job->thumbnail = message[2];
    job->keepExisting = message[3] == "1";
    job->sheet = message[4];
    job->previews = message[5];
    job->page = message[6];
    job->walked = message[7] == "1";
    job->animated = message[8];
    return true;
}

Message ReportMessage(const RenderedReport& report) {
    // Seven fixed strings come first, then three parts of varying length, each with its count, and
    // last the eight card fields. Numbers travel as decimal text.
    Message message{"report",
                    report.path,
                    report.body,
                    std::to_string(report.written),
                    std::to_string(report.kept),
                    std::to_string(report.cacheMade),
                    std::to_string(report.cacheCurrent)};
    AppendIssues(&message, report.errors);
    AppendIssues(&message, report.warnings);
    AppendList(&message, report.log);
    const GalleryCard& card = report.card;
    message.insert(message.end(),
                   {card.name, card.thumbnail, card.animated, card.page, std::to_string(card.width),
                    std::to_string(card.height), std::to_string(card.length), std::to_string(card.bytes)});
    return message;
}

// The first string tells it from a report, and ReadReport answers false for it.
Message FatalMessage(const std::string& line) { return {"fatal", line}; }

bool ReadReport(const Message& message, RenderedReport* report) {
    if (message.size() < 10 || message[0] != "report") return false;
    report->path = message[1];
    report->body = message[2];
    report->written = std::stoul(message[3]);
    report->kept = std::stoul(message[4]);
    report->cacheMade = std::stoul(message[5]);
    report->cacheCurrent = std::stoul(message[6]);
    // The lists move this position along, and exactly the eight card fields must remain. One
    // error, no warnings and two log lines take it from 7 to 10, 11 and 14, in a message of 22
    // strings. Fields may already be filled when this fails, so the report counts only on true.
    size_t at = 7;
    if (!ReadIssues(message, &at, &report->errors) || !ReadIssues(message, &at, &report->warnings) ||
        !ReadList(message, &at, &report->log) || message.size() - at != 8)
        return false;
    GalleryCard& card = report->card;
    card.name = message[at];
    card.thumbnail = message[at + 1];
    card.animated = message[at + 2];
    card.page = message[at + 3];
    card.width = std::stoi(message[at + 4]);
    card.height = std::stoi(message[at + 5]);
    card.length = std::stoll(message[at + 6]);
    card.bytes = std::stoull(message[at + 7]);
    return true;
}
