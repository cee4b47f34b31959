#include <chrono>
#include <exception>
#include <istream>
#include <ostream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "Common/Failures.h"
#include "FileIo.h"
#include "Utf8.h"
#include "Xlate.h"

namespace Xlate {

using namespace Kestrov;

namespace {

constexpr std::string_view UsageLine = "usage: quillfen_xlate --serve | quillfen_xlate <jobs.json> <outdir>";

void WriteLine(std::ostream& stream, std::string_view text) {
    std::string line(text);
    line += LineEnd;
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Answer and failure lines hold one line each, of valid UTF-8, whatever a key, a path or the JSON
// reader's excerpt of the input brings into them: the error text ends at its first CR or LF, and
// whatever a client that decodes strictly would stop at is shown as '?' (see Printable).
std::string ErrorForLine(const std::string& text) {
    std::size_t end = text.find_first_of("\r\n");
    return Printable(std::string_view(text).substr(0, end));
}

// Reads one line; a line ends at LF, CR or CR LF. Returns false when the input has ended and no
// text is left. After a CR the next LF is skipped when it comes, without waiting for it, so a
// client that ends its request with a lone CR is answered at once. A line longer than maxBytes
// keeps only its start and is marked too long; the rest of it is read and dropped.
class LineReader {
public:
    LineReader(std::istream& in, std::size_t maxBytes) : buffer_(in.rdbuf()), maxBytes_(maxBytes) {}

    bool Next(std::string& line, bool& tooLong) {
        line.clear();
        tooLong = false;
        if (buffer_ == nullptr) return false;
        for (;;) {
            int c = buffer_->sbumpc();
            if (c == std::char_traits<char>::eof()) {
                ended_ = true;
                return !line.empty();
            }
            if (skipLf_) {
                skipLf_ = false;
                if (c == '\n') continue;
            }
            if (c == '\n') return true;
            if (c == '\r') {
                skipLf_ = true;
                return true;
            }
            if (line.size() < maxBytes_) {
                line += static_cast<char>(c);
            } else {
                tooLong = true;
            }
        }
    }

    bool Ended() const { return ended_; }

private:
    std::streambuf* buffer_;
    std::size_t maxBytes_;
    bool skipLf_ = false;
    bool ended_ = false;
};

int Serve(std::istream& in, std::ostream& out, const Services& givenServices) {
    Services services = givenServices;
    StaleTemporaries temporaries;
    if (services.Temporaries == nullptr) services.Temporaries = &temporaries;
    LineReader reader(in, MaxInputBytes);
    std::string line;
    bool tooLong = false;
    while (reader.Next(line, tooLong)) {
        if (line.empty()) continue;
        std::string key = "?";
        std::optional<std::string> error;
        try {
            if (tooLong) {
                throw IOException("The request line is longer than " + std::to_string(MaxInputBytes) + " bytes.");
            }
            Json request = ParseJson(line);
            if (!request.is_object()) {
                throw InvalidOperationException(std::string("The requested operation requires an element of type "
                                                            "'Object', but the target element has type '") +
                                                JsonKindName(request) + "'.");
            }
            auto jobMember = request.find("job");
            if (jobMember == request.end()) throw KeyNotFoundException("The request has no \"job\".");
            const Json& job = *jobMember;
            if (!job.is_object()) {
                throw InvalidOperationException(std::string("The requested operation requires an element of type "
                                                            "'Object', but the target element has type '") +
                                                JsonKindName(job) + "'.");
            }
            std::optional<std::string> outputDirectory = OptString(request, "out");
            const Json* keyValue = Member(job, "key");
            if (keyValue == nullptr) {
                key.clear();
            } else {
                key = AsString(*keyValue);
            }
            if (!outputDirectory) throw KeyNotFoundException("The request has no \"out\".");
            CreateDirectories(*outputDirectory);
            error = Translate(job, *outputDirectory, services);
        } catch (...) {
            error = CurrentErrorText();
        }
        std::string answer = error ? "fail " + Printable(key) + " " + ErrorForLine(*error) : "ok " + Printable(key);
        WriteLine(out, answer);
        out.flush();
    }
    return 0;
}

int Batch(const std::string& jobsPath, const std::string& outputDirectory, std::ostream& out, std::ostream& err,
          const Services& givenServices) {
    Services services = givenServices;
    StaleTemporaries temporaries;
    if (services.Temporaries == nullptr) services.Temporaries = &temporaries;
    Json jobs;
    try {
        std::vector<uint8_t> bytes = ReadAllBytes(jobsPath, MaxInputBytes);
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        jobs = ParseJson(text);
        if (!jobs.is_array()) {
            throw InvalidOperationException(std::string("The jobs file holds ") + JsonKindName(jobs) +
                                            ", not an array of jobs.");
        }
        CreateDirectories(outputDirectory);
    } catch (...) {
        WriteLine(err, "quillfen_xlate: " + ErrorForLine(CurrentErrorText()));
        return 3;
    }

    // The jobs' files are put in place a group at a time, so that the flushes to the device (which
    // on a disk take longer than a translation) are paid once per group. A group is committed once
    // its jobs have taken FlushShare times as long as the last commit took, so that flushing stays
    // a small share of the batch on any device; at the latest when it holds as many jobs as may
    // wait (two open files each) or its first job has waited MaxGroupWait; and at the end. A job is counted,
    // and its failure line written, once it is settled and every job before it has been reported,
    // so the lines keep the jobs' order; a failure found at the commit is its job's.
    constexpr int FlushShare = 4;
    const std::size_t maxGroupJobs = ResultPairs::Capacity();
    constexpr auto MaxGroupWait = std::chrono::seconds(1);
    using Clock = std::chrono::steady_clock;
    struct Outcome {
        std::string Key;
        std::optional<std::string> Error;
        std::exception_ptr Failure; // the commit's
        bool Pending = false;
    };
    ResultPairs group(ResultPairs::FlushScope::FileSystems, services.Flush);
    Clock::time_point groupStart;
    Clock::duration lastCommit{};
    // The jobs from the first one not yet reported on; a job's tag in the group is its index here.
    std::vector<Outcome> outcomes;
    std::size_t reported = 0;
    long long succeeded = 0;
    long long failed = 0;
    auto report = [&] {
        while (reported < outcomes.size() && !outcomes[reported].Pending) {
            Outcome& outcome = outcomes[reported++];
            if (outcome.Failure) outcome.Error = FailureText(outcome.Failure, services);
            if (!outcome.Error) {
                succeeded++;
                continue;
            }
            failed++;
            WriteLine(err, "failed " + Printable(outcome.Key) + ": " + ErrorForLine(*outcome.Error));
            err.flush();
        }
        if (reported == outcomes.size()) {
            outcomes.clear();
            reported = 0;
        }
    };
    auto commit = [&] {
        Clock::time_point start = Clock::now();
        for (ResultPairs::Failure& failure : group.Commit()) outcomes[failure.Tag].Failure = failure.Error;
        lastCommit = Clock::now() - start;
        for (Outcome& outcome : outcomes) outcome.Pending = false;
        report();
    };
    for (const Json& job : jobs) {
        Outcome outcome;
        if (job.is_object()) {
            const Json* keyValue = Member(job, "key");
            if (keyValue != nullptr && keyValue->is_string()) outcome.Key = keyValue->get<std::string>();
            outcome.Error = Translate(job, outputDirectory, services, group, outcomes.size());
            outcome.Pending = !outcome.Error;
        } else {
            outcome.Error = std::string("InvalidOperationException: The requested operation requires an element of "
                                        "type 'Object', but the target element has type '") +
                            JsonKindName(job) + "'.";
        }
        if (outcome.Pending && group.Size() == 1) groupStart = Clock::now();
        outcomes.push_back(std::move(outcome));
        report();
        if (group.Size() == 0) continue;
        Clock::duration waited = Clock::now() - groupStart;
        if (waited >= FlushShare * lastCommit || group.Size() >= maxGroupJobs || waited >= MaxGroupWait) commit();
    }
    commit();
    WriteLine(out, "translated " + std::to_string(succeeded) + ", failed " + std::to_string(failed));
    out.flush();
    return failed != 0 ? 1 : 0;
}

// A session runs job after job, and each job's arena takes and frees megabytes. glibc's defaults
// hand the freed top of the heap back to the kernel and map large blocks afresh, so every job
// paid a page fault for each page it touched again (serve mode: 40,000 faults in 5,000 jobs).
// The session keeps that memory instead; a block above the mapping limit is still mapped and
// given back on its own, so one huge job does not leave the process large.
void KeepFreedMemoryForTheNextJob() {
#if defined(__GLIBC__)
    constexpr int MapAbove = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, MapAbove);
    mallopt(M_TRIM_THRESHOLD, 2 * MapAbove);
#endif
}

} // namespace

int Main(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
         const Services& services) {
    KeepFreedMemoryForTheNextJob();
    if (args.size() == 1 && args[0] == "--serve") return Serve(in, out, services);
    if (args.size() == 2) return Batch(args[0], args[1], out, err, services);
    WriteLine(err, UsageLine);
    err.flush();
    return 2;
}

} // namespace Xlate
