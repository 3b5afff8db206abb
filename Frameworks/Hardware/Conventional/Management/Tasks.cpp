/*
 * Runs trees of tasks for a job and keeps the job's text log. ChangeState drives everything: it
 * checks the transition, logs it, then calls the hook for the new state, and a finished task
 * reports to its parent, or to the job when it is the root. Blocks run children in turn,
 * containers wrap one child, loops repeat it, and timers and locks finish or start tasks from
 * later callbacks. A task must be attached to a job before its state changes, and detached and
 * parentless before it is destroyed. Log lines hold raw task pointers, which Detach clears.
 */
#include "Frameworks/Hardware/Conventional/Management/Tasks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "Frameworks/Core/Containers/Lists.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Conventional/Management/Locks.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Tasks";

using Chunk = TIvhMcJobLog::Chunk;
using S = TIvhMcTaskState;

// The process-wide free list of log chunks. Jobs of different engines write
// from different workers, so chunks are pushed and popped by several threads;
// PopSomeAtomic serialises the poppers, which makes a chunk popped and pushed
// back between another popper's read and its swap harmless. A log takes
// chunks in handfuls and gives them back in whole chains: a request writes
// half a dozen lines, which took three atomic steps each one by one.
class ChunkPool {
public:
  ~ChunkPool() {
    // The exchange reads the link before the chunk is deleted.
    for (Chunk* chunk = free_.TakeAllAtomic(); chunk;) delete std::exchange(chunk, chunk->NextLine);
  }
  // Up to `most` chunks linked through NextLine; null when none is free.
  Chunk* TakeSome(std::size_t most) noexcept {
    // The list reports how many it really gave, which may be fewer than asked for, and that number
    // is what leaves the count.
    std::size_t taken = 0;
    Chunk* chain = free_.PopSomeAtomic(most, taken);
    count_.fetch_sub(taken, std::memory_order_relaxed);
    return chain;
  }
  // A chain linked through NextLine, from `first` to `last`, `count` chunks.
  void GiveBack(Chunk* first, Chunk* last, std::size_t count) noexcept {
    free_.PushChainAtomic(first, last);
    // The count is updated beside the list, not together with it, so a reader on another thread
    // may see it lag behind.
    count_.fetch_add(count, std::memory_order_relaxed);
  }
  std::size_t Count() const noexcept { return count_.load(std::memory_order_relaxed); }

private:
  TIvcLinkedList<Chunk, &Chunk::NextLine> free_;
  std::atomic<std::size_t> count_{0};
};
constinit TIvcSingleton<ChunkPool> chunkPool;

// Writes one to three bytes by range: 0xE9 falls in the second and gives C3 A9, 0x20AC falls in
// the third and gives E2 82 AC.
void appendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// An address in upper-case hexadecimal, at least eight digits, as LogValues
// writes pointers.
void appendAddress(std::string& out, const void* address) {
  fmt::format_to(std::back_inserter(out), "{:08X}", reinterpret_cast<std::uintptr_t>(address));
}

// Cancelled is not among the finished states: a cancelled task cannot be reset, and ChangeState
// relies on this for its Resetted check.
bool isFinished(S state) noexcept { return state == S::Succeeded || state == S::Failed || state == S::Skipped; }

// Children that a running block dropped. Each may have raised an event that
// is still on its way to the owner thread and names it (a log publish names
// its publisher, and its completion comes back to it). Events are handled in
// the order raised and their completions come back to the worker in that
// order, so the dropped tasks go with the completion of this event, after
// every one of theirs; or with the event itself, wherever a stopping engine
// frees it unhandled.
class TIvhMcEventTasksDropped final : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventTasksDropped)

  TIvhMcEventTasksDropped(TIvhMcManager* manager, TIvhMcTaskDynArray tasks)
      : TIvhMcEventExternal(manager, TIvhMcEventCompletion::bind<&TIvhMcEventTasksDropped::completed>()),
        tasks_(std::move(tasks)) {}

  [[nodiscard]] bool CompleteEvenIfDispatchFailed() const override { return true; }
  void Dispatch() override {}  // nothing the owner's subscribers need to hear

private:
  // Empty, but needed: giving the event a completion is what brings it back to the worker after it
  // was dispatched.
  static void completed(TIvhMcEventExternal*) {}

  TIvhMcTaskDynArray tasks_;
};
IVRA_DEFINE_CLASS(TIvhMcEventTasksDropped, TIvhMcEventExternal, "Ivra.Hardware.Management.Tasks");

} // namespace

// The texts are literals, as AddStatic needs, since it stores pointers to them.
std::string_view TaskStateText(TIvhMcTaskState state) noexcept {
  switch (state) {
    case S::Resetted: return "Resetted";
    case S::Executed: return "Executed";
    case S::Succeeded: return "Succeeded";
    case S::Failed: return "Failed";
    case S::Cancelled: return "Cancelled";
    case S::Skipped: return "Skipped";
  }
  return "";
}

// ---------------------------------------------------------------- job log

void TIvhMcJobLog::AddStatic(TIvhMcTask* task, int depth, std::uint8_t level, std::string_view name,
                             std::string_view text, const void* address, bool withAddress) {
  Chunk* chunk = takeChunk();
  chunk->Used = 0;
  chunk->Level = level;
  chunk->Depth = static_cast<std::uint16_t>(depth);
  chunk->Static = true;
  chunk->Task = task;
  chunk->PreviousChunk = nullptr;
  chunk->Pieces = {name.data(), name.size(), text.data(), text.size(), address, withAddress};
  chunk->NextLine = newest_;
  newest_ = chunk;
}

// Expects spare_ to be empty, because it overwrites it. The first chunk taken is returned and the
// rest stay in spare_ for the next lines; an empty pool costs one allocation.
TIvhMcJobLog::Chunk* TIvhMcJobLog::takeChunkFromPool() {
  spare_ = chunkPool.Instance().TakeSome(kChunksTakenAtOnce);
  if (!spare_) return new Chunk;
  return std::exchange(spare_, spare_->NextLine);
}

// Copies the pieces into one line. A line is a chain of chunks linked backwards through
// PreviousChunk; newest_ and NextLine point at the last chunk of each line. The line joins the log
// once it is filled.
void TIvhMcJobLog::Add(TIvhMcTask* task, int depth, std::uint8_t level,
                       std::initializer_list<std::string_view> pieces) {
  Chunk* last = nullptr;
  const auto addChunk = [&] {
    Chunk* chunk = takeChunk();
    chunk->Used = 0;
    chunk->Static = false;
    chunk->Level = level;
    chunk->Depth = static_cast<std::uint16_t>(depth);
    chunk->Task = task;
    chunk->PreviousChunk = last;
    chunk->NextLine = nullptr;
    last = chunk;
  };
  // An empty line still takes one chunk; a chunk is added only for bytes
  // that do not fit the last one.
  addChunk();
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total <= kChunkChars) {
    // Most lines fit one chunk: the pieces go in one after another, with no
    // splitting between chunks to watch for.
    char* out = last->Text;
    for (std::string_view piece : pieces) {
      if (piece.empty()) continue;
      std::memcpy(out, piece.data(), piece.size());
      out += piece.size();
    }
    // The cast holds only while kChunkChars fits in a byte.
    last->Used = static_cast<std::uint8_t>(total);
    last->NextLine = newest_;
    newest_ = last;
    return;
  }
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      // Checked before copying, so a line that exactly fills its chunks gets no empty one at the
      // end. A line of kChunkChars + 5 characters fills the first chunk, and the second ends with
      // Used at 5.
      if (last->Used == kChunkChars) addChunk();
      const std::size_t n = std::min<std::size_t>(kChunkChars - last->Used, piece.size());
      std::memcpy(last->Text + last->Used, piece.data(), n);
      last->Used = static_cast<std::uint8_t>(last->Used + n);
      piece.remove_prefix(n);
    }
  }
  last->NextLine = newest_;
  newest_ = last;
}

// Walks back from the line's last chunk and puts each chunk on spare_. NextLine is reused for that
// list, so the line must already be out of the log.
void TIvhMcJobLog::releaseLine(Chunk* last) noexcept {
  while (last) {
    Chunk* previous = last->PreviousChunk;
    last->NextLine = spare_;
    spare_ = last;
    last = previous;
  }
}

// Removes the lines of the task and of everything below it in one pass. Following the address of
// the link, not the line before, lets the newest line be removed like the others. Lines whose task
// was forgotten stay.
void TIvhMcJobLog::DropTaskLines(const TIvhMcTask* task) {
  Chunk** link = &newest_;
  while (Chunk* line = *link) {
    if (line->Task && (line->Task == task || line->Task->IsDescendantOf(task))) {
      *link = line->NextLine;
      releaseLine(line);
    } else {
      link = &line->NextLine;
    }
  }
}

// Keeps the text but clears the pointer, since DropTaskLines would otherwise call IsDescendantOf
// on a task that may be gone. Chunks of one line share one task, so checking the last is enough.
void TIvhMcJobLog::ForgetTask(const TIvhMcTask* task) noexcept {
  for (Chunk* line = newest_; line; line = line->NextLine)
    if (line->Task == task)
      for (Chunk* chunk = line; chunk; chunk = chunk->PreviousChunk) chunk->Task = nullptr;
}

void TIvhMcJobLog::ForgetAllTasks() noexcept {
  for (Chunk* line = newest_; line; line = line->NextLine)
    for (Chunk* chunk = line; chunk; chunk = chunk->PreviousChunk) chunk->Task = nullptr;
}

void TIvhMcJobLog::Clear() noexcept {
  while (Chunk* line = newest_) {
    newest_ = line->NextLine;
    releaseLine(line);
  }
  if (!spare_) return;
  // spare_ now holds the released lines and whatever was spare before; finding its end and length
  // lets the whole chain go back to the pool in one step.
  Chunk* last = spare_;
  std::size_t count = 1;
  for (; last->NextLine; last = last->NextLine) ++count;
  chunkPool.Instance().GiveBack(std::exchange(spare_, nullptr), last, count);
}

// Lines and chunks are both linked newest first, so each is collected and then read backwards. A
// line is indented by one space for each level of its task's depth and ends with a carriage return
// and line feed.
std::string TIvhMcJobLog::Text() const {
  std::vector<const Chunk*> lines;
  for (const Chunk* line = newest_; line; line = line->NextLine) lines.push_back(line);
  std::string text;
  std::vector<const Chunk*> chunks;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    text.append((*it)->Depth, ' ');
    if ((*it)->Static) {
      const StaticPieces& pieces = (*it)->Pieces;
      text.append(pieces.Name, pieces.NameSize).append(": ").append(pieces.Text, pieces.TextSize);
      if (pieces.WithAddress) appendAddress(text, pieces.Address);
    } else {
      chunks.clear();
      for (const Chunk* chunk = *it; chunk; chunk = chunk->PreviousChunk) chunks.push_back(chunk);
      for (auto c = chunks.rbegin(); c != chunks.rend(); ++c) text.append((*c)->Text, (*c)->Used);
    }
    text += "\r\n";
  }
  return text;
}

std::size_t TIvhMcJobLog::FreeChunks() noexcept {
  // Peek can give null, which counts as no free chunks.
  ChunkPool* pool = chunkPool.Peek();
  return pool ? pool->Count() : 0;
}

// ---------------------------------------------------------------- task

IVRA_DEFINE_CLASS(TIvhMcTask, TObject, "Ivra.Hardware.Management.Tasks");

// Owners must detach a task and clear its parent before freeing it; the destructors of blocks and
// containers clear the parent of the children they hold.
TIvhMcTask::~TIvhMcTask() {
  IVC_ASSERT(!job_);
  IVC_ASSERT(!parent_);
}

// The one place where state_ changes. The usual path is Resetted, Executed, then Succeeded or
// Failed; Skipped replaces Executed for a task that never ran, and a finished task may go back to
// Resetted. Cancelled is reachable from the other states and is final. The hooks may call
// ChangeState again before this call returns, so callers must read the state afresh afterwards.
void TIvhMcTask::ChangeState(TIvhMcTaskState newState) {
  const S previous = state_;
  // Ends the mutual calls of a cancellation: a parent cancels its child, the child reports up, and
  // the parent, already Cancelled, returns here.
  if (newState == S::Cancelled && previous == S::Cancelled) return;
  IVC_ASSERT(job_);
  switch (newState) {
    case S::Resetted: IVC_ASSERT(isFinished(previous)); break;
    case S::Executed: IVC_ASSERT(previous == S::Resetted); break;
    case S::Succeeded:
    case S::Failed: IVC_ASSERT(previous == S::Executed); break;
    case S::Cancelled: break;
    case S::Skipped: IVC_ASSERT(previous == S::Resetted); break;
    default: IVC_ASSERT_MSG(false, "Invalid task state");
  }
  // Set before any hook runs, so that nested calls see the new state.
  state_ = newState;
  if (newState == S::Executed) startTime_ = performanceCounter();
  job_->TextLog().AddStatic(this, Depth(), 0, className(), TaskStateText(newState));
  if (slot_) job_->TaskStatistics(this, newState, previous);
  switch (newState) {
    case S::Resetted:
      // The lines of the earlier run go before Reset passes the reset down to the children.
      job_->TextLog().DropTaskLines(this);
      Reset(previous);
      break;
    case S::Executed: Execute(); break;
    case S::Succeeded:
    case S::Failed:
      // Finalize comes before the report upwards, so what the task holds, such as a lock or a
      // subscription, is let go before the parent starts the next task.
      Finalize();
      finished();
      break;
    case S::Cancelled:
      Cancelled(previous);
      Finalize();
      // Cancelling a task that was waiting or running cancels its parents up to the root. A task
      // that had already finished or been skipped is cancelled alone.
      if (previous == S::Resetted || previous == S::Executed) {
        if (parent_)
          parent_->ChangeState(S::Cancelled);
        else
          job_->RootFinished(S::Cancelled);
      }
      break;
    case S::Skipped: Skip(); break;
  }
}

void TIvhMcTask::finished() {
  if (parent_)
    parent_->ChildFinished(this);
  else
    job_->RootFinished(state_);
}

void TIvhMcTask::Log(std::string_view text, std::uint8_t level) {
  IVC_ASSERT(job_);
  writeLine(level, text);
}

void TIvhMcTask::writeLine(std::uint8_t level, std::string_view text) {
  // A line at every transition: its pieces go straight into the log's chunks.
  job_->TextLog().Add(this, Depth(), level, {className(), ": ", text});
}

// Joins the values without separators: the number 5, the text " at " and the address 0x1234 give
// "5 at 00001234".
void TIvhMcTask::LogValues(std::span<const TIvhMcLogValue> values, std::uint8_t level) {
  std::string text;
  for (const TIvhMcLogValue& value : values) {
    if (auto* i = std::get_if<std::int32_t>(&value))
      fmt::format_to(std::back_inserter(text), "{}", *i);
    else if (auto* p = std::get_if<const void*>(&value))
      appendAddress(text, *p);
    else if (auto* c = std::get_if<char16_t>(&value))
      appendUtf8(text, *c);
    else if (auto* l = std::get_if<std::int64_t>(&value))
      fmt::format_to(std::back_inserter(text), "{}", *l);
    else if (auto* s = std::get_if<std::string_view>(&value))
      text += *s;
  }
  Log(text, level);
}

// The engine log gets the message with its code, the job log the message alone. Needs a job,
// because Log asserts one.
void TIvhMcTask::LogOSError(int code) {
  const std::string message = std::system_category().message(code);
  WriteEngineLog("OS error", fmt::format("{} ({})", message, code), 2);
  Log(message, 2);
}

bool TIvhMcTask::IsDescendantOf(const TIvhMcTask* task) const noexcept {
  for (const TIvhMcTask* ancestor = parent_; ancestor; ancestor = ancestor->parent_)
    if (ancestor == task) return true;
  return false;
}

// The search starts with the task itself, so a lock task finds its own object too.
bool TIvhMcTask::HasEnclosingLock(const TObject* object) const {
  IVC_ASSERT(state_ == S::Executed);
  for (const TIvhMcTask* task = this; task; task = task->parent_)
    if (task->inheritsFrom(&TIvhMcTaskInstanceLock::classRecord) &&
        static_cast<const TIvhMcTaskInstanceLock*>(task)->Object() == object)
      return true;
  return false;
}

int TIvhMcTask::Depth() const noexcept {
  int depth = 0;
  for (const TIvhMcTask* ancestor = parent_; ancestor; ancestor = ancestor->parent_) ++depth;
  return depth;
}

void TIvhMcTask::Attach(TIvhMcJob* job) {
  IVC_ASSERT(!job_);
  IVC_ASSERT(job);
  job_ = job;
  slot_ = job->SlotOfClass(classType());
  if (!slot_) return;
  // Only the outermost task with a slot is counted. If a block and its child both have one, the
  // block adds 1 to its slot and the child adds nothing.
  counted_ = true;
  for (const TIvhMcTask* ancestor = parent_; ancestor; ancestor = ancestor->parent_)
    if (ancestor->slot_) counted_ = false;
  if (counted_) ++slot_->TaskCount;
}

void TIvhMcTask::Detach() {
  // Dropping the token turns calls still queued by nextTurn into no-ops.
  turnToken_.reset();
  // A tree leaving its job as a whole was forgotten in one pass.
  if (job_ && !job_->DetachingTree()) job_->TextLog().ForgetTask(this);
  job_ = nullptr;
}

// Takes back what Attach counted, and the done count too if the task had finished. Clearing
// counted_ makes a second call harmless.
void TIvhMcTask::uncount() noexcept {
  if (!counted_) return;
  --slot_->TaskCount;
  if (isFinished(state_)) --slot_->DoneCount;
  counted_ = false;
}

void TIvhMcTask::adopt(TIvhMcTask& child) {
  IVC_ASSERT(!child.parent_);
  child.parent_ = this;
}

// Queues f to the worker instead of calling it now. The queued call holds a weak pointer to the
// token, so it does nothing once the task was detached or destroyed in between.
void TIvhMcTask::nextTurn(std::function<void()> f) {
  if (!turnToken_) turnToken_ = std::make_shared<TIvhMcTask*>(this);
  std::weak_ptr<TIvhMcTask*> token = turnToken_;
  job_->Manager()->QueueToWorker([token, f = std::move(f)] {
    if (std::shared_ptr<TIvhMcTask*> alive = token.lock()) (*alive)->Guarded(f);
  });
}

// Call it inside a catch block, since it describes the current exception. Only a running task is
// moved to Failed, as ChangeState asserts that; an exception raised while reporting goes to the
// engine log and no further.
void TIvhMcTask::failFromException() noexcept {
  std::string text;
  try {
    text = describeCurrentException();
    WriteEngineLog("Task failed by an exception", text, 2);
    if (job_) Log(text, 2);
    if (state_ == S::Executed) ChangeState(S::Failed);
  } catch (...) {
    WriteEngineLog("Task failure could not be reported", text, 2);
  }
}

// ---------------------------------------------------------------- block

IVRA_DEFINE_CLASS(TIvhMcTaskBlock, TIvhMcTask, "Ivra.Hardware.Management.Tasks");

// Sets empty_, which SetChildren asserts; a block given its children at construction takes the
// other constructor.
TIvhMcTaskBlock::TIvhMcTaskBlock(TIvhMcTaskBlockMode mode) : mode_(mode), empty_(true) {}

TIvhMcTaskBlock::TIvhMcTaskBlock(TIvhMcTaskDynArray children, TIvhMcTaskBlockMode mode)
    : mode_(mode), children_(std::move(children)) {
  for (auto& child : children_) {
    IVC_ASSERT(child);
    adopt(*child);
  }
}

std::unique_ptr<TIvhMcTaskBlock> TIvhMcTaskBlock::CreateEmpty(TIvhMcTaskBlockMode mode) {
  return std::unique_ptr<TIvhMcTaskBlock>(new TIvhMcTaskBlock(mode));
}

TIvhMcTaskBlock::~TIvhMcTaskBlock() {
  for (auto& child : children_) setParent(*child, nullptr);
}

// Keeps the first `keep` children and either drops the rest or, when all are kept, appends new
// ones; one call cannot do both. With children Succeeded, Succeeded, Resetted, Resetted and keep
// 3, the last is dropped and next_ becomes 2. No child may be running.
void TIvhMcTaskBlock::SetChildren(std::int32_t keep, TIvhMcTaskDynArray added) {
  IVC_ASSERT(empty_);
  IVC_ASSERT(!running_);
  IVC_ASSERT(keep >= 0 && keep <= ChildCount());
  std::int32_t finishedCount = 0;
  while (finishedCount < keep && children_[finishedCount]->State() != S::Resetted) ++finishedCount;
  // Among the kept children those that have run must come first, or next_ could not separate done
  // from waiting.
  for (std::int32_t i = finishedCount; i < keep; ++i) IVC_ASSERT(children_[i]->State() == S::Resetted);
  if (keep < ChildCount()) {
    IVC_ASSERT(added.empty());
    TIvhMcTaskDynArray dropped;
    for (std::int32_t i = ChildCount() - 1; i >= keep; --i) {
      std::unique_ptr<TIvhMcTask> old = std::move(children_[i]);
      // Must precede Detach and the clearing of the parent, while the task still belongs to the
      // counted tree.
      old->uncount();
      if (old->Job()) old->Detach();
      setParent(*old, nullptr);
      dropped.push_back(std::move(old));
    }
    children_.resize(keep);
    // Children of a block that never ran raised nothing: they go at once.
    if (TIvhMcJob* job = Job()) TIvhMcEventExternal::Raise<TIvhMcEventTasksDropped>(job->Manager(), std::move(dropped));
  }
  for (auto& child : added) {
    IVC_ASSERT(child && child->State() == S::Resetted);
    // The parent is set before Attach, which walks up the ancestors to decide whether the child is
    // counted.
    adopt(*child);
    children_.push_back(std::move(child));
    if (Job()) children_.back()->Attach(Job());
  }
  next_ = finishedCount;
}

void TIvhMcTaskBlock::Execute() { runNext(); }

// Starts children until one stays running or the block ends. A child may finish inside its own
// ChangeState and lead back here; the nested call just sets nextWanted_ and the outer loop goes
// on, so a long row of such children does not deepen the stack.
void TIvhMcTaskBlock::runNext() {
  if (runningNext_) {
    nextWanted_ = true;
    return;
  }
  runningNext_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{runningNext_};
  do {
    nextWanted_ = false;
    if (State() != S::Executed || running_) break;
    if (next_ >= ChildCount()) {
      // Running out of children means that none succeeded under UntilSuccess, hence Failed; the
      // other modes end as Succeeded, even with no children at all.
      finishWith(mode_ == TIvhMcTaskBlockMode::UntilSuccess ? S::Failed : S::Succeeded);
      continue;  // a parent may have started this block again meanwhile
    }
    running_ = children_[next_].get();
    running_->ChangeState(S::Executed);
  } while (nextWanted_);
}

void TIvhMcTaskBlock::finishWith(TIvhMcTaskState state) { ChangeState(state); }

// Leaves no child Resetted, which a later Reset depends on, because a child can be reset only from
// a finished state.
void TIvhMcTaskBlock::skipRest() {
  for (std::int32_t i = next_; i < ChildCount(); ++i)
    if (children_[i]->State() == S::Resetted) children_[i]->ChangeState(S::Skipped);
  next_ = ChildCount();
}

// Decides by mode whether the next child runs. Under UntilSuccess with three children, a Failed
// first lets the second run; if that succeeds, the third is Skipped and the block is Succeeded.
// Cancelled children do not come here: they cancel the block directly.
void TIvhMcTaskBlock::ChildFinished(TIvhMcTask* child) {
  IVC_ASSERT(child == running_);
  running_ = nullptr;
  ++next_;
  const S state = child->State();
  bool goOn = false;
  switch (mode_) {
    case TIvhMcTaskBlockMode::RunAll: goOn = state == S::Succeeded || state == S::Failed; break;
    case TIvhMcTaskBlockMode::UntilSuccess: goOn = state == S::Failed; break;
    case TIvhMcTaskBlockMode::UntilFailure: goOn = state == S::Succeeded; break;
  }
  if (!goOn) {
    skipRest();
    finishWith(state);
    return;
  }
  // Executed stands for "go on"; Evaluate ends the block early by putting a final state here.
  S result = S::Executed;
  Evaluate(child, result);
  if (result == S::Executed) {
    runNext();
    return;
  }
  IVC_ASSERT(result == S::Succeeded || result == S::Failed || result == S::Cancelled);
  skipRest();
  finishWith(result);
}

void TIvhMcTaskBlock::Cancelled(TIvhMcTaskState) {
  // running_ is cleared first. If the cancellation came up from that child, its own ChangeState
  // returns at once.
  if (TIvhMcTask* child = std::exchange(running_, nullptr)) {
    ++next_;
    child->ChangeState(S::Cancelled);
  }
  for (auto& c : children_)
    if (c->State() == S::Resetted) c->ChangeState(S::Skipped);
  next_ = ChildCount();
}

void TIvhMcTaskBlock::Skip() {
  for (auto& child : children_)
    if (child->State() == S::Resetted) child->ChangeState(S::Skipped);
}

void TIvhMcTaskBlock::Reset(TIvhMcTaskState) {
  next_ = 0;
  for (auto& child : children_) {
    // A cancelled child cannot run again, so neither can the block; the block becomes Cancelled
    // and passes that up.
    if (child->State() == S::Cancelled) {
      ChangeState(S::Cancelled);
      return;
    }
    child->ChangeState(S::Resetted);
  }
}

// Counts everything below the block but not the block: a child whose own count is 2 adds 3.
int TIvhMcTaskBlock::CountSubtasks() {
  int count = 0;
  for (auto& child : children_) count += child->CountSubtasks() + 1;
  return count;
}

// Writes each child before its descendants and advances the caller's cursor, which needs room for
// CountSubtasks() entries.
void TIvhMcTaskBlock::EnumerateTasks(TIvhMcTask**& cursor) {
  for (auto& child : children_) {
    *cursor++ = child.get();
    child->EnumerateTasks(cursor);
  }
}

void TIvhMcTaskBlock::Attach(TIvhMcJob* job) {
  // The block goes first, so that its slot is set when the children look for counted ancestors.
  TIvhMcTask::Attach(job);
  for (auto& child : children_) child->Attach(job);
}

void TIvhMcTaskBlock::Detach() {
  for (auto& child : children_) child->Detach();
  TIvhMcTask::Detach();
}

// ---------------------------------------------------------------- container and loop

IVRA_DEFINE_CLASS(TIvhMcTaskContainer, TIvhMcTask, "Ivra.Hardware.Management.Tasks");

TIvhMcTaskContainer::TIvhMcTaskContainer(std::unique_ptr<TIvhMcTask> child) : child_(std::move(child)) {
  IVC_ASSERT(child_);
  adopt(*child_);
}

// Cleared before the member is destroyed, because the child's destructor asserts that it has no
// parent.
TIvhMcTaskContainer::~TIvhMcTaskContainer() { setParent(*child_, nullptr); }

void TIvhMcTaskContainer::Execute() { child_->ChangeState(S::Executed); }

void TIvhMcTaskContainer::Skip() {
  if (child_->State() == S::Resetted) child_->ChangeState(S::Skipped);
}

// The container ends as its child did; a cancelled child does not pass here but cancels the
// container itself.
void TIvhMcTaskContainer::ChildFinished(TIvhMcTask* child) { ChangeState(child->State()); }

void TIvhMcTaskContainer::Cancelled(TIvhMcTaskState) {
  if (child_->State() == S::Resetted)
    child_->ChangeState(S::Skipped);
  else if (child_->State() == S::Executed)
    child_->ChangeState(S::Cancelled);
}

void TIvhMcTaskContainer::Reset(TIvhMcTaskState) {
  if (child_->State() == S::Cancelled)
    ChangeState(S::Cancelled);
  else
    child_->ChangeState(S::Resetted);
}

int TIvhMcTaskContainer::CountSubtasks() { return child_->CountSubtasks() + 1; }

void TIvhMcTaskContainer::EnumerateTasks(TIvhMcTask**& cursor) {
  *cursor++ = child_.get();
  child_->EnumerateTasks(cursor);
}

void TIvhMcTaskContainer::Attach(TIvhMcJob* job) {
  TIvhMcTask::Attach(job);
  child_->Attach(job);
}

void TIvhMcTaskContainer::Detach() {
  child_->Detach();
  TIvhMcTask::Detach();
}

IVRA_DEFINE_CLASS(TIvhMcTaskInstanceLock, TIvhMcTaskContainer, "Ivra.Hardware.Management.Tasks");

// Only asks for the lock; the child starts in granted, and until then the task stays Executed with
// its child Resetted.
void TIvhMcTaskInstanceLock::Execute() {
  TIvhMcLockManager* locks = Job()->JobManager()->LockManager();
  IVC_ASSERT(locks);
  // The job's root stands for the job: its tasks never wait for each other.
  locks->Request(object_, Job()->RootTask(), handle_, TIvhMcLockGrantCall::bind<&TIvhMcTaskInstanceLock::granted>(this));
}

void TIvhMcTaskInstanceLock::granted(std::uint64_t handle) {
  Guarded([&] {
    // Stored before the child starts: a child that finishes at once leads to Finalize, which
    // releases the lock through handle_.
    handle_ = handle;
    if (State() == S::Executed && child_->State() == S::Resetted) child_->ChangeState(S::Executed);
  });
}

void TIvhMcTaskInstanceLock::Finalize() {
  // Zeroed as it is read, so a second Finalize, as when a Succeeded task is cancelled later, does
  // not release the lock twice.
  const std::uint64_t handle = std::exchange(handle_, 0);
  if (handle != 0) Job()->JobManager()->LockManager()->Release(handle);
}

IVRA_DEFINE_CLASS(TIvhMcTaskLoop, TIvhMcTaskContainer, "Ivra.Hardware.Management.Tasks");

TIvhMcTaskLoop::TIvhMcTaskLoop(std::unique_ptr<TIvhMcTask> child, TIvhMcTaskLoopMode mode)
    : TIvhMcTaskContainer(std::move(child)), mode_(mode) {}

// A success ends UntilChildSucceeds and a failure ends WhileChildSucceeds, each with the child's
// state. Otherwise Continue decides on another round; when it refuses, the loop is Failed under
// UntilChildSucceeds and Succeeded in other modes.
void TIvhMcTaskLoop::ChildFinished(TIvhMcTask* child) {
  const S state = child->State();
  if ((mode_ == TIvhMcTaskLoopMode::UntilChildSucceeds && state == S::Succeeded) ||
      (mode_ == TIvhMcTaskLoopMode::WhileChildSucceeds && state == S::Failed)) {
    ChangeState(state);
    return;
  }
  if (!Continue()) {
    ChangeState(mode_ == TIvhMcTaskLoopMode::UntilChildSucceeds ? S::Failed : S::Succeeded);
    return;
  }
  child->ChangeState(S::Resetted);
  if (State() != S::Executed) return;  // the reset cancelled the loop
  // The next round starts from the worker's queue, so rounds do not nest on the stack and other
  // queued work gets its turn. The states are checked again because a cancellation may come first.
  nextTurn([this] {
    if (State() == S::Executed && child_->State() == S::Resetted) child_->ChangeState(S::Executed);
  });
}

// ---------------------------------------------------------------- timers

IVRA_DEFINE_CLASS(TIvhMcTaskTimer, TIvhMcTask, "Ivra.Hardware.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhMcTaskDelay, TIvhMcTaskTimer, "Ivra.Hardware.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhMcTaskWait, TIvhMcTaskTimer, "Ivra.Hardware.Management.Tasks");

void TIvhMcTaskTimer::Execute() { startTimer(); }

void TIvhMcTaskTimer::restartTimer() {
  stopTimer();
  startTimer();
}

// Arms the timer with the duration under the manager's time scale. A start that fails makes the
// task Failed before this returns, so callers must check the state. The callback checks it as
// well, since an expiry may arrive after the task has ended.
void TIvhMcTaskTimer::startTimer() {
  const int error = timer_.Start(Job()->Manager()->RealTime(milliseconds_), {}, false,
                                 [this](std::uint32_t, std::uint32_t) {
                                   Guarded([this] {
                                     if (State() == S::Executed) OnTimer();
                                   });
                                 });
  if (error == 0) return;
  LogOSError(error);
  ChangeState(S::Failed);
}

void TIvhMcTaskTimer::stopTimer() noexcept { timer_.Stop(false); }

void TIvhMcTaskTimer::Cancelled(TIvhMcTaskState previousState) {
  if (previousState == S::Executed) stopTimer();
}

void TIvhMcTaskTimer::Detach() {
  // Closed before the base clears the job, as the callback holds a plain pointer to this task.
  timer_.Close();
  TIvhMcTask::Detach();
}

void TIvhMcTaskDelay::OnTimer() { ChangeState(S::Succeeded); }

void TIvhMcTaskWait::Execute() {
  TIvhMcTaskTimer::Execute();
  // If the timer could not start, the task has already failed and Finalize has run; a subscription
  // made now would not be removed by it.
  if (State() != S::Executed) return;
  Job()->Manager()->SubscribeEvents(eventClass_, TIvcNotificationHandler::bind<&TIvhMcTaskWait::onEvent>(this),
                                    subscription_);
}

void TIvhMcTaskWait::onEvent(TObject*, const TIvcNotification& notification) {
  Guarded([&] {
    if (State() != S::Executed || !Match(static_cast<TIvhMcEvent*>(notification.Instance))) return;
    // The wait is over, so the time-out must not fire; the subscription goes in Finalize, which
    // ChangeState calls.
    stopTimer();
    ChangeState(S::Succeeded);
  });
}

// For a wait the expiry is the time-out, so it fails where a delay succeeds.
void TIvhMcTaskWait::OnTimer() { ChangeState(S::Failed); }

void TIvhMcTaskWait::Finalize() {
  // The id is still zero when the timer failed to start and nothing was subscribed.
  if (subscription_.SubscriptionId != 0) Job()->Manager()->Unsubscribe(subscription_);
}

} // namespace Ivra
