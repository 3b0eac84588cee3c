// Faults injected from outside with strace, and what the tool asks of the
// system, read off its system calls.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/file_cases.h"
#include "tests/support.h"

namespace test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;

const std::string kMislabelled = MislabelledTag();
const std::string kRepaired = RepairedTag();

struct Call {
  std::string name;
  std::string arguments;
  std::string result;
  std::string note;  // what strace adds after the result: "(INJECTED)", "(DELAYED)"
};

// The calls in strace's log `log`, each line perhaps led by a process ID.
std::vector<Call> CallsInLog(const fs::path& log) {
  std::istringstream lines(ReadFile(log));
  static const std::regex kCall(R"(^(?:\d+ +)?(\w+)\((.*)\)\s+= (\S+)(.*)$)");
  std::vector<Call> calls;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kCall)) {
      calls.push_back({match[1], match[2], match[3], match[4]});
    }
  }
  return calls;
}

// The calls of one run of the tool on `target`, from strace's log, with
// constants shown raw.
std::vector<Call> TraceCalls(const fs::path& target) {
  TempDir log_dir;
  const fs::path log = log_dir / "trace";
  const RunResult run = RunCommand(
      {"strace", "-qq", "-X", "raw", "-e", "signal=none", "-o", log, ToolPath(), target});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return CallsInLog(log);
}

std::size_t OpenOfTarget(const std::vector<Call>& calls, const fs::path& target) {
  const std::string quoted_path = std::string(1, '"').append(target.string()).append(1, '"');
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "openat" && calls[i].arguments.find(quoted_path) != std::string::npos) {
      return i;
    }
  }
  ADD_FAILURE() << "the tool never opened " << target;
  return calls.size();
}

// Whether `call` is one on descriptor `fd` (its first argument).
bool OnDescriptor(const Call& call, const std::string& fd) {
  return call.arguments == fd || call.arguments.rfind(fd + ",", 0) == 0;
}

// strace's -e inject for `fault` (e.g. "error=EIO") on the tool's own
// `syscall` on its file: the open itself, or the `nth` such call on the
// descriptor the open returned. Aimed there, not at the first such call of
// the process: a dynamic loader, or a sanitizer's run-time, makes calls of
// its own before and between the program's.
std::string InjectionOnTarget(const std::string& syscall, const std::string& fault, int nth = 1) {
  TempDir probe_dir;
  const fs::path probe = probe_dir / "probe.mp3";
  WriteFile(probe, kMislabelled);
  const std::vector<Call> calls = TraceCalls(probe);
  const std::size_t open = OpenOfTarget(calls, probe);
  std::size_t earlier = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name != syscall) continue;
    const bool on_target = i == open || (i > open && open < calls.size() &&
                                         OnDescriptor(calls[i], calls[open].result));
    if (on_target && --nth == 0) break;
    ++earlier;
  }
  return "inject=" + syscall + ":" + fault + ":when=" + std::to_string(earlier + 1);
}

// That strace's fault, marked `mark` ("(INJECTED)", "(DELAYED)") in `log`,
// befell the tool's own `syscall` on `target` (its open, or a call on the
// descriptor the open returned), and no other call: a fault aimed where
// no such call comes would leave a test to pass on what it never tried.
void ExpectFaultOnTarget(const fs::path& log, const std::string& syscall, const fs::path& target,
                         std::string_view mark) {
  const std::vector<Call> calls = CallsInLog(log);
  std::vector<Call> marked;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(marked),
               [mark](const Call& call) { return call.note.find(mark) != std::string::npos; });
  ASSERT_EQ(marked.size(), 1U) << mark << " " << marked.size() << " times, not once";
  EXPECT_EQ(marked[0].name, syscall);
  const std::size_t open = OpenOfTarget(calls, target);
  if (syscall == "openat") {
    EXPECT_LT(open, calls.size());
  } else {
    ASSERT_LT(open, calls.size());
    EXPECT_TRUE(OnDescriptor(marked[0], calls[open].result))
        << marked[0].name << "(" << marked[0].arguments << ")";
  }
}

// `format` with its %s replaced by `path`.
std::string WithPath(std::string_view format, const fs::path& path) {
  const auto at = format.find("%s");
  std::string text(format.substr(0, at));
  return text.append(path.string()).append(format.substr(at + 2));
}

class WithStrace : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveCommand("strace")) GTEST_SKIP() << "strace is not installed";
  }
  TempDir dir_;
  fs::path file_ = dir_ / "song.mp3";
};

struct Fault {
  std::string name;
  std::string syscall;
  std::string fault;
  // The report expected, or "" for none and exit status 0.
  std::string failure_class;
  std::string message_format;  // %s: the path
  bool file_repaired;
  int nth = 1;  // which of the tool's calls of `syscall` on its file
};

inline void PrintTo(const Fault& value, std::ostream* out) { *out << value.name; }

std::vector<Fault> Faults() {
  const std::string open_failure = "ファイル %s は開けません";
  const std::string write_failure = "ファイル %s に書き込めません";
  return {
      {"open_read_only_medium", "openat", "error=EROFS", "EFOpenError", open_failure, false},
      {"open_text_busy", "openat", "error=ETXTBSY", "EFOpenError", open_failure, false},
      {"fstat_fails", "newfstatat", "error=EIO", "EFOpenError", open_failure, false},
      {"lease_refused_file_open_elsewhere", "fcntl", "error=EAGAIN", "EFOpenError", open_failure,
       false},
      {"lease_unsupported", "fcntl", "error=EINVAL", "", "", true},
      {"lease_not_permitted", "fcntl", "error=EACCES", "", "", true},
      {"lock_held_elsewhere", "flock", "error=EAGAIN", "EFOpenError", open_failure, false},
      {"lock_unsupported", "flock", "error=ENOLCK", "", "", true},
      // Another open began to break the lease meanwhile (F_GETLEASE tells
      // what it is being broken down to): the file is shared by now.
      {"lease_breaking_before_the_write", "fcntl", "retval=2", "EFOpenError", open_failure, false,
       2},
      {"lease_gone_before_the_write", "fcntl", "error=EBADF", "EFOpenError", open_failure, false,
       2},
      {"read_fails", "pread64", "error=EIO", "EReadError", "ファイル %s を読み込めません", false},
      {"write_fails", "pwrite64", "error=EIO", "EWriteError", write_failure, false},
      {"write_finds_no_space", "pwrite64", "error=ENOSPC", "EWriteError", write_failure, false},
      {"write_is_short", "pwrite64", "retval=2", "EWriteError", write_failure, false},
      // The write itself went through: what the report says is that it may not last.
      {"close_fails", "close", "error=EIO", "EWriteError", write_failure, true},
  };
}

class FaultTest : public WithStrace, public testing::WithParamInterface<Fault> {};

TEST_P(FaultTest, IsReportedAndLeavesTheFileWhole) {
  const Fault& fault = GetParam();
  WriteFile(file_, kMislabelled);

  const fs::path log = dir_ / "trace";
  const RunResult run = RunToolUnderStrace(
      {"-e", InjectionOnTarget(fault.syscall, fault.fault, fault.nth)}, {file_}, log);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, "");
  if (fault.failure_class.empty()) {
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(WithCodeAddressMasked(run.err),
              ExpectedReport(fault.failure_class, WithPath(fault.message_format, file_)));
  }
  EXPECT_EQ(ReadFile(file_), fault.file_repaired ? kRepaired : kMislabelled);
  ExpectFaultOnTarget(log, fault.syscall, file_, "(INJECTED)");
}

INSTANTIATE_TEST_SUITE_P(Injected, FaultTest, testing::ValuesIn(Faults()),
                         [](const auto& case_info) { return case_info.param.name; });

// Started with standard error closed, the file takes descriptor 2, where
// the report goes: the file must be closed before anything is reported.
TEST_F(WithStrace, AReportNeverLandsInTheFileWhenStandardErrorIsClosed) {
  WriteFile(file_, kMislabelled);
  const RunResult run =
      RunCommand({"sh", "-c", "exec strace -qq -o /dev/null -e \"$0\" \"$1\" \"$2\" 2>&-",
                  InjectionOnTarget("pread64", "error=EIO"), ToolPath(), file_});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(ReadFile(file_), kMislabelled);
}

// The report's code address is the raise site's offset in the executable:
// it must lead back to the code that found the failure.
std::string FunctionAt(const std::string& report) {
  static const std::regex kAddress(" の ([0-9A-F]{8}) で発生しました。");
  std::smatch match;
  if (!std::regex_search(report, match, kAddress)) return "no address in: " + report;
  const RunResult symbols = RunCommand({"nm", ToolPath()});
  static const std::regex kStart("([0-9a-f]+) \\w __executable_start\\n");
  std::smatch start;
  if (!std::regex_search(symbols.out, start, kStart)) return "no __executable_start";
  // A return address: the call before it may be the function's last instruction.
  const auto address = std::stoull(start[1], nullptr, 16) + std::stoull(match[1], nullptr, 16) - 1;
  std::ostringstream hex;
  hex << std::hex << "0x" << address;
  return RunCommand({"addr2line", "-f", "-i", "-C", "-e", ToolPath(), hex.str()}).out;
}

TEST_F(WithStrace, TheCodeAddressLeadsToTheRaiseSite) {
  if (!HaveCommand("addr2line") || !HaveCommand("nm")) GTEST_SKIP() << "needs binutils";
  WriteFile(file_, kMislabelled);
  // Without debug information the open's helper shows as the constructor it is inlined in.
  EXPECT_THAT(FunctionAt(RunTool({dir_ / "missing.mp3"}).err),
              testing::ContainsRegex("OpenOrRaise|TFileStream::Open|TFileStream::TFileStream"));
  const RunResult read_fault =
      RunToolUnderStrace({"-e", InjectionOnTarget("pread64", "error=EIO")}, {file_});
  EXPECT_THAT(FunctionAt(read_fault.err), testing::HasSubstr("rtl::THandleStream::Read"));
}

// ---------------------------------------------------------------------------
// What the tool asks of the system.

// The calls on the target, its path shown as PATH and its descriptor as FD:
// its open, and every later call on the descriptor that the open returned,
// up to its close.
std::vector<std::string> CallsOnTarget(const std::vector<Call>& calls, const fs::path& target) {
  const std::size_t open = OpenOfTarget(calls, target);
  if (open == calls.size()) return {};
  const std::string fd = calls[open].result;
  std::vector<std::string> on_target{"openat(PATH) = FD"};
  for (std::size_t i = open + 1; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (!OnDescriptor(call, fd)) continue;
    on_target.push_back(call.name + "(FD" + call.arguments.substr(fd.size()) +
                        ") = " + call.result);
    // After the close the number is free for whatever opens next.
    if (call.name == "close") break;
  }
  return on_target;
}

TEST_F(WithStrace, TouchesTheFileOnlyToReadAndWriteItsFourBytes) {
  WriteFile(file_, kMislabelled);
  const std::vector<std::string> expected{
      "openat(PATH) = FD",
      "newfstatat(FD, \"\", {st_mode=0100644, st_size=" + std::to_string(kMislabelled.size()) +
          ", ...}, 0x1000) = 0",
      "fcntl(FD, 0x400, 0x1) = 0",  // F_SETLEASE, F_WRLCK
      "flock(FD, 0x6) = 0",         // LOCK_EX | LOCK_NB
      "pread64(FD, \"ID3\\4\", 4, 0) = 4",
      "fcntl(FD, 0x401) = 0x1",  // F_GETLEASE: still F_WRLCK, nobody else has opened it
      "pwrite64(FD, \"ID3\\3\", 4, 0) = 4",
      "close(FD) = 0",
  };
  EXPECT_EQ(CallsOnTarget(TraceCalls(file_), file_), expected);
  EXPECT_EQ(ReadFile(file_), kRepaired);
}

// The same calls for a file of gigabytes as for one of four bytes: nothing
// is read, mapped or copied past the header.
TEST_F(WithStrace, AHugeSparseFileTakesTheSameCallsAsATinyOne) {
  const fs::path tiny = dir_ / "tiny.mp3";
  const fs::path huge = dir_ / "huge.mp3";
  WriteFile(tiny, "ID3\x04"s);
  WriteFile(huge, "ID3\x04"s);
  fs::resize_file(huge, std::uintmax_t{5} << 30);

  const auto names = [](const std::vector<Call>& calls) {
    std::vector<std::string> result;
    for (const Call& call : calls) result.push_back(call.name);
    return result;
  };
  const auto sizes_masked = [](std::vector<std::string> calls) {
    static const std::regex kSize("st_size=\\d+");
    for (auto& call : calls) call = std::regex_replace(call, kSize, "st_size=N");
    return calls;
  };
  const std::vector<Call> tiny_calls = TraceCalls(tiny);
  const std::vector<Call> huge_calls = TraceCalls(huge);
  EXPECT_EQ(names(huge_calls), names(tiny_calls));
  EXPECT_EQ(sizes_masked(CallsOnTarget(huge_calls, huge)),
            sizes_masked(CallsOnTarget(tiny_calls, tiny)));
  EXPECT_EQ(fs::file_size(huge), std::uintmax_t{5} << 30);
  EXPECT_EQ(ReadPrefix(huge, 4), "ID3\x03"s);
}

// ---------------------------------------------------------------------------
// A limit on file sizes (ulimit -f): the write fails with EFBIG, which is
// reported as any failed write; the signal the kernel also sends is not
// allowed to end the run unreported.

class FileSizeLimitTest : public testing::TestWithParam<int> {};

TEST_P(FileSizeLimitTest, IsAFailedWriteReportedWithTheFileUnchanged) {
  if (!HaveCommand("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  TempDir dir;
  const fs::path file = dir / "song.mp3";
  WriteFile(file, kMislabelled);

  const RunResult run = RunCommand(
      {"prlimit", "--fsize=" + std::to_string(GetParam()), "--", ToolPath(), file.string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(WithCodeAddressMasked(run.err),
            ExpectedReport("EWriteError", WithPath("ファイル %s に書き込めません", file)));
  // A write cut short at the limit wrote the bytes that were there.
  EXPECT_EQ(ReadFile(file), kMislabelled);
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimitTest, testing::Values(0, 1, 3),
                         [](const auto& limit) { return "bytes_" + std::to_string(limit.param); });

// ---------------------------------------------------------------------------
// A run that stalls while it holds the file: another program's open waits
// for the lease-break time only, then goes on. The run must then find its
// lease broken and write nothing.

// Sets /proc/sys/fs/lease-break-time for the test, and puts it back.
class LeaseBreakTime {
 public:
  explicit LeaseBreakTime(int seconds) {
    std::ifstream current(kPath);
    if (!(current >> old_seconds_)) return;
    std::ofstream(kPath) << seconds;
    set_ = std::ofstream(kPath).good();
  }
  LeaseBreakTime(const LeaseBreakTime&) = delete;
  LeaseBreakTime& operator=(const LeaseBreakTime&) = delete;
  ~LeaseBreakTime() {
    if (set_) std::ofstream(kPath) << old_seconds_;
  }
  bool IsSet() const { return set_; }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/lease-break-time";
  int old_seconds_ = 0;
  bool set_ = false;
};

// Whether the kernel lists a lease on `file` (/proc/locks: "LEASE ...
// MAJOR:MINOR:INODE ...").
bool LeaseHeldOn(const fs::path& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return false;
  std::string inode(1, ':');
  inode.append(std::to_string(status.st_ino)).append(1, ' ');
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != line.npos && line.find(inode) != line.npos) return true;
  }
  return false;
}

class Stall : public testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "setting the lease-break time needs root";
    if (!HaveCommand("strace")) GTEST_SKIP() << "strace is not installed";
    WriteFile(file_, kMislabelled);
  }

  // The tool, its first read of the file held back for `stall`.
  pid_t StartStalled(std::chrono::milliseconds stall) {
    const std::string delay =
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(stall).count());
    return StartCommand(
        {"strace", "-qq", "-o", log_.string(), "-e",
         InjectionOnTarget("pread64", "delay_enter=" + delay), ToolPath(), file_.string()},
        out_, err_);
  }

  // Waits until the tool holds its lease, or gives up after a while.
  bool AwaitLease() {
    for (int i = 0; i < 500 && !LeaseHeldOn(file_); ++i) std::this_thread::sleep_for(10ms);
    return LeaseHeldOn(file_);
  }

  static int ExitStatusOf(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
  fs::path file_ = dir_ / "song.mp3";
  fs::path out_ = dir_ / "out";
  fs::path err_ = dir_ / "err";
  fs::path log_ = dir_ / "trace";
};

TEST_F(Stall, AnotherOpenMeanwhileBreaksTheHoldAndNothingIsWritten) {
  LeaseBreakTime break_time(1);
  if (!break_time.IsSet()) GTEST_SKIP() << "cannot set the lease-break time";
  const pid_t tool = StartStalled(4s);
  ASSERT_TRUE(AwaitLease()) << ReadFile(err_);

  // Another program's open: held back for the break time, then let in.
  { const OpenFile other(file_, O_RDONLY); }

  EXPECT_EQ(ExitStatusOf(tool), 1);
  EXPECT_EQ(WithCodeAddressMasked(ReadFile(err_)), ExpectedOpenFailure(file_.string()));
  EXPECT_EQ(ReadFile(out_), "");
  EXPECT_EQ(ReadFile(file_), kMislabelled);
  ExpectFaultOnTarget(log_, "pread64", file_, "(DELAYED)");
}

TEST_F(Stall, WithoutAnotherOpenTheSameRunRepairs) {
  const pid_t tool = StartStalled(1500ms);
  EXPECT_EQ(ExitStatusOf(tool), 0);
  EXPECT_EQ(ReadFile(err_), "");
  EXPECT_EQ(ReadFile(file_), RepairedTag());
  ExpectFaultOnTarget(log_, "pread64", file_, "(DELAYED)");
}

}  // namespace
}  // namespace test
