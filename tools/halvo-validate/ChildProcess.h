// Runs a piece of work in a child process with a time limit, so that a crash or a hang of the
// plug-in ends only that child. The child writes what it has to say into shared memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace halvo::validate {

// Memory shared with the children forked after it was made.
class SharedBlock {
public:
    explicit SharedBlock(size_t bytes);
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    void* data() const { return memory; }
    size_t size() const { return bytes; }
    template <typename T> T* as() const { return static_cast<T*>(memory); }

private:
    void* memory = nullptr;
    size_t bytes = 0;
};

struct ChildResult {
    enum class Kind { Exited, Crashed, TimedOut, NotStarted };
    Kind kind = Kind::NotStarted;
    int exitStatus = 0; // Exited
    int signal = 0;     // Crashed
    double seconds = 0;

    bool exitedCleanly() const { return kind == Kind::Exited && exitStatus == 0; }
    std::string describe() const; // "crashed with SIGSEGV (Segmentation fault)", ...
};

// Runs body in a child; its return value becomes the child's exit status. The child's standard
// output goes to standard error, so that the parent's output holds only verdicts. A child that
// outlives timeoutSeconds is killed. A child dies with its parent.
ChildResult runInChild(const std::function<int()>& body, double timeoutSeconds);

// The name of a signal, e.g. "SIGSEGV".
std::string signalName(int signal);

// True when this process runs under AddressSanitizer or ThreadSanitizer.
bool underSanitizer();

} // namespace halvo::validate
