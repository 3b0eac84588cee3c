#include "src/scan/workers.h"

#include <bit>
#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <utility>

#include "rtl/threads.h"

namespace scan {

namespace {

// Files met but not yet listed, at most: they wait in the walk's order for
// the first of them to be done. A few names and findings each.
constexpr std::size_t kLookahead = 4096;

// How often a waiting walk looks whether an interrupt came.
constexpr unsigned kInterruptLookMilliseconds = 50;

// A file that takes this long to examine, waiting on the system meanwhile,
// was read from a share or a cold disk, where files in hand at once pay: a
// warm local file takes a few microseconds. Most of the last files must
// have, so that a stray slow one does not count.
constexpr std::chrono::microseconds kSlowFile{50};
constexpr int kFilesLookedBack = 16;
constexpr int kSlowFilesOfThose = 9;

struct Job {
  FileToScan file;
  Finding finding;
  bool done = false;
};

// Files of one folder, met one after another on the walk, not yet begun.
struct Run {
  const HeldFolder* folder;  // cppcheck-suppress unusedStructMember ; compared as runs are made
  std::deque<Job*> jobs;
};

// Whether files have proved slow to read: most of the last few took long,
// and waited on the system meanwhile, where the system tells (a busy
// machine slows a file without its waiting).
class Stopwatch {
 public:
  void Took(std::chrono::steady_clock::duration time) {
    bool slow = time > kSlowFile;
    if (slow) {
      const std::optional<std::uint64_t> waits = rtl::WaitsOfThisThread();
      slow = !waits || *waits != waits_;
      waits_ = waits.value_or(0);
    }
    last_slow_ = (last_slow_ << 1 | (slow ? 1U : 0U)) & ((1U << kFilesLookedBack) - 1);
    slow_ = slow_ || std::popcount(last_slow_) >= kSlowFilesOfThose;
  }
  bool Slow() const { return slow_; }

 private:
  unsigned last_slow_ = 0;  // a bit for each of the last files: 1 if it took long
  std::uint64_t waits_ = rtl::WaitsOfThisThread().value_or(0);
  bool slow_ = false;
};

class Pool final : public WalkVisitor {
 public:
  Pool(Pace pace, const Examiner& examine, Listing& listing, const rtl::InterruptHold& interrupts)
      : pace_(pace), examine_(examine), listing_(listing), interrupts_(interrupts) {
    if (!pace_.only_if_slow) StartWorkers();
  }

  // The walk's side.

  void File(FileToScan file) override {
    if (threads_ == nullptr) {
      ExamineHere(std::move(file));
    } else {
      Queue(std::move(file));
    }
  }

  void Unreadable(const std::string& path, std::string_view reason) override {
    rtl::THeld held(lock_);
    jobs_.push_back({{nullptr, nullptr, path}, Finding::Unreadable(std::string(reason)), true});
    ListWhatIsReady();
  }

  bool Stopped() const override {
    rtl::THeld held(lock_);
    return StoppedHeld();
  }

  // Once every path is walked, or the walk failed: waits for the workers,
  // and lists what is left.
  void End(bool failed) {
    {
      rtl::THeld held(lock_);
      walk_ended_ = true;
      failed_ = failed_ || failed;
      work_.WakeAll();
    }
    try {
      if (threads_ != nullptr) threads_->JoinAll();
    } catch (...) {
      ListTheRest();  // whatever ended the run, every file done is listed
      throw;
    }
    ListTheRest();
  }

 private:
  // Before any worker is started, no file is in hand but this one.
  void ExamineHere(FileToScan file) {
    const auto begun = std::chrono::steady_clock::now();
    Finding finding = examine_(file, walk_room_);
    stopwatch_.Took(std::chrono::steady_clock::now() - begun);
    {
      rtl::THeld held(lock_);
      jobs_.push_back({std::move(file), std::move(finding), true});
      ListWhatIsReady();
    }
    if (stopwatch_.Slow()) StartWorkers();
  }

  // Where no thread can be had, the walk goes on examining files itself.
  void StartWorkers() {
    threads_ = std::make_unique<rtl::TThreads>();
    for (unsigned i = 0; i < pace_.jobs; ++i) {
      if (!threads_->Start([this] { Work(); })) break;
    }
    if (!threads_->Started()) threads_.reset();
  }

  void Queue(FileToScan file) {
    rtl::THeld held(lock_);
    while (jobs_.size() >= kLookahead && !StoppedHeld()) {
      room_.WaitFor(held, kInterruptLookMilliseconds);
    }
    if (StoppedHeld()) return;
    jobs_.push_back({std::move(file), {}, false});  // a deque: the others stay where they are
    Job& job = jobs_.back();
    if (runs_.empty() || runs_.back().folder != job.file.held.get()) {
      runs_.push_back({job.file.held.get(), {}});
      if (next_run_ == runs_.end()) next_run_ = std::prev(runs_.end());
    }
    runs_.back().jobs.push_back(&job);
    work_.WakeOne();
  }

  // A worker's side.

  void Work() {
    try {
      WindowRoom room;
      while (Job* job = Take()) {
        Finding finding = examine_(job->file, room);
        Finish(*job, std::move(finding));
      }
    } catch (...) {
      rtl::THeld held(lock_);
      failed_ = true;
      work_.WakeAll();
      room_.WakeAll();
      throw;
    }
  }

  bool StoppedHeld() const { return failed_ || interrupts_.Pending() != rtl::Interrupt::kNone; }

  // The next file, taken from the folders in turn, so that files in hand
  // come from many folders at once: a share serves lookups in one folder
  // one at a time. Nothing once the walk has ended and every file is
  // taken, or once the run is to stop.
  Job* Take() {
    rtl::THeld held(lock_);
    for (;;) {
      if (StoppedHeld()) return nullptr;
      if (!runs_.empty()) return TakeInTurn();
      if (walk_ended_) return nullptr;
      work_.Wait(held);
    }
  }

  Job* TakeInTurn() {
    if (next_run_ == runs_.end()) next_run_ = runs_.begin();
    Job* job = next_run_->jobs.front();
    next_run_->jobs.pop_front();
    next_run_ = next_run_->jobs.empty() ? runs_.erase(next_run_) : std::next(next_run_);
    return job;
  }

  void Finish(Job& job, Finding finding) {
    rtl::THeld held(lock_);
    job.finding = std::move(finding);
    job.done = true;
    ListWhatIsReady();
  }

  // Lines go out as soon as every file before them is done: written at
  // once where files are slow, where a write more costs nothing.
  void ListWhatIsReady() {
    bool listed = false;
    while (!jobs_.empty() && jobs_.front().done) {
      listing_.List(jobs_.front().file.path, jobs_.front().finding);
      jobs_.pop_front();
      listed = true;
    }
    if (!listed) return;
    if (threads_ != nullptr) listing_.Flush();
    room_.WakeOne();
  }

  // After an interrupt or a failure, files done out of turn, listed in
  // their places among those never begun.
  void ListTheRest() {
    rtl::THeld held(lock_);
    for (const Job& job : jobs_) {
      if (job.done) listing_.List(job.file.path, job.finding);
    }
    jobs_.clear();
  }

  const Pace pace_;
  const Examiner& examine_;
  Listing& listing_;
  const rtl::InterruptHold& interrupts_;
  Stopwatch stopwatch_;
  WindowRoom walk_room_;  // for the files the walk examines itself

  mutable rtl::TLock lock_;
  rtl::TWakeUp work_;     // a file to take, or the walk's end
  rtl::TWakeUp room_;     // room for the walk to meet more files
  std::deque<Job> jobs_;  // in the walk's order, from the first not yet listed
  std::list<Run> runs_;
  std::list<Run>::iterator next_run_ = runs_.end();
  bool walk_ended_ = false;
  bool failed_ = false;
  std::unique_ptr<rtl::TThreads> threads_;  // last: joined before the rest goes
};

}  // namespace

void ExamineOnThreads(const std::vector<std::string>& paths, Pace pace, const Examiner& examine,
                      Listing& listing, const rtl::InterruptHold& interrupts) {
  Pool pool(pace, examine, listing, interrupts);
  try {
    for (const std::string& path : paths) Walk(path, pool);
  } catch (...) {
    pool.End(/*failed=*/true);
    throw;
  }
  pool.End(/*failed=*/false);
}

}  // namespace scan
