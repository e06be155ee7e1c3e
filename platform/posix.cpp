// POSIX services shared by both backends: clocks, named locks, shared memory,
// starting programs, user folders and the per-user key-value store.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/file_io.h"
#include "base/hash.h"
#include "platform/platform.h"
#include "platform/process_figures.h"

// The environment every started program inherits, since both posix_spawnp calls pass it along.
extern char** environ;

namespace kv::platform {

namespace {

// A real-time clock. now_ms truncates steady_clock milliseconds to 32 bits, so it wraps after
// about 49.7 days, as the engine's timer expects. wall_ms comes from the base class.
class RealClock final : public Clock {
public:
    std::uint32_t now_ms() override {
        auto t = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
    }
    // sleep_for waits at least `ms`, so a caller can wake later than asked, never earlier.
    void sleep_ms(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Time moves only when someone sleeps: a run is then deterministic and as fast as the machine.
// Sleeping yields the thread so that other threads polling the clock make progress.
class VirtualClock final : public Clock {
public:
    std::uint32_t now_ms() override { return now_.load(std::memory_order_relaxed); }
    // Only here does virtual time move. The listener runs on the calling thread after the advance,
    // so it sees the new time.
    void sleep_ms(std::uint32_t ms) override {
        // Unsigned addition wraps modulo 2^32, just as the real clock wraps: 4294967290 plus 10
        // reads 4.
        now_.fetch_add(ms, std::memory_order_relaxed);
        // The acquire loads pair with the release stores in set_advance_listener.
        void (*fn)(void*) = listener_.load(std::memory_order_acquire);
        if (fn != nullptr) fn(context_.load(std::memory_order_acquire));
        std::this_thread::yield();
    }
    void set_advance_listener(void (*fn)(void*), void* context) override {
        // The context is stored before the function, so a sleeper that sees the new function with
        // acquire also sees its context.
        context_.store(context, std::memory_order_release);
        listener_.store(fn, std::memory_order_release);
    }
    bool is_virtual() const override { return true; }

private:
    std::atomic<std::uint32_t> now_{0};
    std::atomic<void (*)(void*)> listener_{nullptr};
    std::atomic<void*> context_{nullptr};
};

// Lock and shared-memory names are engine texts (paths with ':' separators);
// turn them into safe file names, hashing names that are too long.
std::string safe_name(std::string_view name) {
    // Maps slash, backslash and control characters to '_': "a/b:c" becomes "a_b:c". Colons and
    // other bytes stay.
    std::string out;
    for (char c : name) {
        auto b = static_cast<unsigned char>(c);
        if (b == '/' || b == '\\' || b < 0x20) out += '_';
        else out += c;
    }
    // An empty name, "." or ".." would name the folder itself or its parent. "" becomes "_" and
    // ".." becomes "_..".
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    // Names over 200 characters keep their last 180 characters, then '-' and the hash in hex. The
    // hash is taken from the original name, so two long names with the same tail still differ.
    if (out.size() > 200) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", kv::murmur2(name));
        out = out.substr(out.size() - 180) + "-" + buf;
    }
    return out;
}

// Owns an open descriptor carrying an exclusive flock. Closing it, or the process dying, drops the
// lock, which the Ipc interface promises.
class FileLock final : public Lock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override {
        // Unlocks explicitly before closing; closing alone would also release a flock held by this
        // descriptor.
        flock(fd_, LOCK_UN);
        close(fd_);
    }

private:
    int fd_;
};

class MappedRegion final : public SharedRegion {
public:
    // `owner` is true for the creator, whose destructor also removes the name, so later opens of
    // it fail.
    MappedRegion(std::uint8_t* p, std::size_t n, std::string name, bool owner)
        : p_(p), n_(n), name_(std::move(name)), owner_(owner) {}
    ~MappedRegion() override {
        munmap(p_, n_);
        if (owner_) shm_unlink(name_.c_str());
    }
    std::uint8_t* data() override { return p_; }
    std::size_t size() const override { return n_; }

private:
    std::uint8_t* p_;
    std::size_t n_;
    std::string name_;
    bool owner_;
};

class PosixIpc final : public Ipc {
public:
    explicit PosixIpc(std::string dir) : dir_(std::move(dir)) {}

    std::unique_ptr<Lock> try_lock(std::string_view name) override {
        std::error_code ec;
        // Creates the lock folder on every call and ignores any error: if the folder cannot be
        // made, open fails below.
        std::filesystem::create_directories(dir_, ec);
        std::string path = dir_ + "/" + safe_name(name) + ".lock";
        // O_CREAT without O_EXCL: lock files stay on disk and are reused. Holding the flock, not
        // the file existing, is what marks the lock as taken.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return nullptr;
        // LOCK_NB fails at once while another open file description holds the lock. That includes
        // a second try_lock of the same name in this process.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<FileLock>(fd);
    }

    // Polls try_lock every 5 ms against steady_clock, so a virtual clock does not affect the
    // timeout. A timeout of 0 still makes one attempt.
    std::unique_ptr<Lock> lock_within(std::string_view name, std::uint32_t timeout_ms) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (auto lock = try_lock(name)) return lock;
            if (std::chrono::steady_clock::now() >= deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::unique_ptr<SharedRegion> shared_memory(std::string_view name, std::size_t size, bool create) override {
        // Shared-memory names are one namespace for the whole machine: the user id in
        // the name keeps two users' blocks apart.
        if (size == 0) return nullptr;
        // With uid 1000 and name "a/b" this gives "/kavrin-1000-a_b". The single leading slash is
        // the form shm_open names take.
        std::string shm = "/kavrin-" + std::to_string(getuid()) + "-" + safe_name(name);
        // Without `create` there is no O_CREAT, so opening a block that does not exist fails.
        int fd = shm_open(shm.c_str(), create ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDWR | O_CLOEXEC), 0600);
        if (fd < 0) return nullptr;
        // On failure the block is unlinked, so a half-made block of size zero does not stay
        // behind.
        if (create && ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            shm_unlink(shm.c_str());
            return nullptr;
        }
        // A block smaller than asked for would fault past its end instead of failing here.
        struct stat st {};
        // Also catches opening an existing block smaller than `size`. Mapping it anyway would
        // fault on access past its end.
        if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < size) {
            close(fd);
            if (create) shm_unlink(shm.c_str());
            return nullptr;
        }
        // The mapping stays valid after its descriptor is closed, so the descriptor is closed
        // right away.
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED) {
            if (create) shm_unlink(shm.c_str());
            return nullptr;
        }
        // `create` becomes owner, so only the creating side removes the name on destruction.
        return std::make_unique<MappedRegion>(static_cast<std::uint8_t*>(p), size, shm, create);
    }

private:
    std::string dir_;
};

// A started program, watched through its process id. It leads a session (and so a
// process group) of its own: ending it ends the programs it started too.
class PosixChild final : public ChildProcess {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}
    ~PosixChild() override {
        // A record dropped while its program runs ends the program first. That matches the promise
        // in ChildProcess.
        if (!ended_) end();
    }
    bool has_ended() override {
        if (ended_) return true;
        int status = 0;
        // WNOHANG returns 0 while the program runs; then nothing changes and false is returned.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            record(status);
        } else if (r < 0 && errno != EINTR) {
            ended_ = true;  // not our child any more: nothing left to watch
        }
        return ended_;
    }
    int exit_status() const override { return exit_; }
    int end_signal() const override { return signal_; }
    void end() override {
        if (ended_) return;
        // The negative pid signals the whole process group. That works because POSIX_SPAWN_SETSID
        // made the child a session leader whose group id is its pid. The second kill reaches the
        // child itself.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status = 0;
        pid_t r;
        // Retries waits interrupted by a signal; the reap also keeps the child from lingering as a
        // zombie.
        while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r == pid_) record(status);
        // Marked ended even when waitpid failed, so end and the destructor never signal the pid
        // again.
        ended_ = true;
    }

private:
    // An exit stores its code with signal 0. A signal stores -1 and the signal number. Any other
    // status leaves the defaults.
    void record(int status) {
        ended_ = true;
        if (WIFEXITED(status)) {
            exit_ = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            exit_ = -1;
            signal_ = WTERMSIG(status);
        }
    }
    pid_t pid_;
    bool ended_ = false;
    int exit_ = -1;
    int signal_ = 0;
};

class PosixPrograms final : public Programs {
    // Starts a program in a session of its own, never through a shell. posix_spawnp
    // reports a program that cannot be started (missing, not executable, not a program,
    // a working folder that cannot be entered) through its own result.
    static bool spawn(const std::vector<std::string>& argv, const std::string& working_dir, pid_t& pid) {
        if (argv.empty()) return false;
        std::vector<char*> args;
        // posix_spawnp takes char* const[]; it does not modify the strings, so casting away const
        // is allowed.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The chdir runs in the child before exec. A folder that cannot be entered makes
        // posix_spawnp return an error.
        if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, working_dir.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A session of its own makes the child lead a new process group, which PosixChild::end
        // kills as a whole.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        // posix_spawnp searches PATH when argv[0] has no slash. rc is an error number, 0 on
        // success.
        int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        return rc == 0;
    }
    static void wait_for(pid_t pid) {
        int status = 0;
        // Blocks until the program ends and reaps it, retrying waits cut short by EINTR.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

public:
    bool launch(const std::vector<std::string>& argv, const std::string& working_dir) override {
        pid_t pid = 0;
        if (!spawn(argv, working_dir, pid)) return false;
        // A thread of ours waits for the program's end, so that it never stays behind
        // as a zombie of the engine.
        std::thread([pid] { wait_for(pid); }).detach();
        return true;
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, const std::string& working_dir) override {
        pid_t pid = 0;
        if (!spawn(argv, working_dir, pid)) return nullptr;
        return std::make_unique<PosixChild>(pid);
    }

    bool launch_and_wait(const std::vector<std::string>& argv, const std::string& working_dir) override {
        pid_t pid = 0;
        if (!spawn(argv, working_dir, pid)) return false;
        // Returns true once the program has ended, whatever its exit status.
        wait_for(pid);
        return true;
    }

    std::optional<std::string> capture(const std::vector<std::string>& argv) override {
        if (argv.empty()) return std::nullopt;
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the child. The dup2 below gives the child only a
        // copy as its standard output, which does not inherit close-on-exec.
        if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        // The child's stderr goes to /dev/null, so only its standard output is captured.
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        // No attributes: unlike spawn, the child stays in the engine's session and working folder.
        int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent closes its write end so that read sees end of file once the child closes its
        // stdout. Left open, the loop below would block forever.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return std::nullopt;
        }
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Zero is end of file. Other errors also end the reading, keeping what was read so
            // far.
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // Output is returned only for a normal exit with status 0. A failing exit or a signal
        // discards it.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return out;
    }

    std::string executable_path() override {
        std::error_code ec;
        // /proc/self/exe is a Linux symlink to the running binary. Any error gives an empty
        // string.
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : p.string();
    }

    // Checks the effective user id, so a set-uid-root binary counts as administrator.
    bool is_administrator() override { return geteuid() == 0; }
};

// Each value is one small file: <root_dir>/<root>/<key components>/<name>.
class FileStore final : public KeyValueStore {
public:
    explicit FileStore(std::string dir) : dir_(std::move(dir)) {}

    // Dir "/s", root "HKCU", key "App\\Win", name "X" read the whole file "/s/HKCU/App/Win/X" as
    // raw bytes. A missing file or a rejected name gives nullopt.
    std::optional<std::string> get(std::string_view root, std::string_view key, std::string_view name) override {
        auto path = path_for(root, key, name);
        if (!path) return std::nullopt;
        std::ifstream in(*path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    bool set(std::string_view root, std::string_view key, std::string_view name, std::string_view value) override {
        auto path = path_for(root, key, name);
        if (!path) return false;
        std::error_code ec;
        // Errors creating folders are ignored; a missing folder shows up as a failed write.
        std::filesystem::create_directories(path->parent_path(), ec);
        return write_whole_file(*path, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
    }

    bool erase(std::string_view root, std::string_view key, std::string_view name) override {
        auto path = path_for(root, key, name);
        if (!path) return false;
        std::error_code ec;
        // symlink_status does not follow links, so only a regular file of the store is removed,
        // never a link's target.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, ec))) return false;
        return std::filesystem::remove(*path, ec);
    }

    bool erase_key(std::string_view root, std::string_view key) override {
        auto dir = key_path(root, key);
        // An empty path means the key had no components, so erasing the root folder itself is
        // refused.
        if (!dir || dir->empty()) return false;
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(*dir, ec))) return false;
        // Values are the files of the key's folder; any sub-folder is a sub-key.
        std::vector<std::filesystem::path> values;
        for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
            // is_regular_file follows links, hence the separate link test. Any sub-folder, link or
            // special file refuses the whole call, and it does so before anything is removed.
            if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return false;
            values.push_back(entry.path());
        }
        if (ec) return false;
        for (const auto& v : values) {
            if (!std::filesystem::remove(v, ec)) return false;
        }
        return std::filesystem::remove(*dir, ec);
    }

private:
    // Components may not climb out of the store or be empty.
    static bool component_ok(std::string_view c) {
        // Rejects empty, ".", ".." and anything with '/' or NUL, so no component can climb out of
        // the store. A backslash can only occur in root and name, since keys are split on it.
        return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
               c.find('\0') == std::string_view::npos;
    }
    // The folder of a key; an empty path for the root itself (a key of no components).
    std::optional<std::filesystem::path> key_path(std::string_view root, std::string_view key) {
        std::filesystem::path p(dir_);
        if (!component_ok(root)) return std::nullopt;
        p /= std::string(root);
        bool any = false;
        std::size_t start = 0;
        // `<=` lets the last component after the final backslash be handled. Empty pieces from
        // leading, trailing or doubled backslashes are skipped: "\\a\\\\b\\" gives a/b. An empty
        // key runs once and finds nothing.
        while (start <= key.size()) {
            std::size_t end = key.find('\\', start);
            if (end == std::string_view::npos) end = key.size();
            std::string_view c = key.substr(start, end - start);
            if (!c.empty()) {
                if (!component_ok(c)) return std::nullopt;
                p /= std::string(c);
                any = true;
            }
            start = end + 1;
        }
        return any ? p : std::filesystem::path();
    }
    std::optional<std::filesystem::path> path_for(std::string_view root, std::string_view key, std::string_view name) {
        auto p = key_path(root, key);
        if (!p) return std::nullopt;
        // A key of no components keeps its values directly in the root's folder.
        if (p->empty()) p = std::filesystem::path(dir_) / std::string(root);
        // The value with an empty name is kept in the file "@default".
        std::string file = name.empty() ? std::string("@default") : std::string(name);
        if (!component_ok(file)) return std::nullopt;
        return *p / file;
    }
    std::string dir_;
};

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, so "HOME=" still gives the fallback.
    return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

// Only lock-free atomics may be used from a signal handler, which is where these are stored.
static_assert(std::atomic<std::uint8_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop-signal handler stores into atomics");
std::atomic<std::atomic<std::uint8_t>*> g_stop_flag{nullptr};
std::atomic<std::atomic<std::uint8_t>*> g_stop_flag_also{nullptr};
std::atomic<int> g_stop_signal{0};

// The signal number is stored before the flags, so a loop that sees a flag can already read
// stop_signal().
extern "C" void on_stop_signal(int signo) {
    g_stop_signal.store(signo);
    std::atomic<std::uint8_t>* flag = g_stop_flag.load();
    if (flag != nullptr) flag->store(1);
    std::atomic<std::uint8_t>* also = g_stop_flag_also.load();
    if (also != nullptr) also->store(1);
}

}  // namespace

void catch_stop_signals(std::atomic<std::uint8_t>* raise, std::atomic<std::uint8_t>* also) {
    // The pointers are set before the handler is installed, so the first signal finds them. When
    // removing, they are cleared before the default action returns, so a late signal touches no
    // flag that is going away.
    g_stop_flag_also.store(raise != nullptr ? also : nullptr);
    g_stop_flag.store(raise);
    struct sigaction sa {};
    sa.sa_handler = raise != nullptr ? on_stop_signal : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes most system calls a signal interrupts instead of failing them with EINTR.
    // The engine's loops notice the stop through the flag.
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &sa, nullptr);
}

int stop_signal() { return g_stop_signal.load(); }
void clear_stop_signal() { g_stop_signal.store(0); }

// Milliseconds of system_clock since its epoch, which is 1970 UTC. This clock follows changes to
// the system time.
std::int64_t Clock::wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<Clock> make_real_clock() { return std::make_unique<RealClock>(); }
std::unique_ptr<Clock> make_virtual_clock() { return std::make_unique<VirtualClock>(); }
std::unique_ptr<Ipc> make_posix_ipc(const std::string& runtime_dir) { return std::make_unique<PosixIpc>(runtime_dir); }
std::unique_ptr<Programs> make_posix_programs() { return std::make_unique<PosixPrograms>(); }
std::unique_ptr<KeyValueStore> make_file_store(const std::string& root_dir) {
    return std::make_unique<FileStore>(root_dir);
}

UserFolders user_folders() {
    UserFolders f;
    // Without HOME every folder falls back to one under /tmp.
    f.home = env_or("HOME", "/tmp");
    f.app_data = env_or("XDG_DATA_HOME", f.home + "/.local/share");
    f.config = env_or("XDG_CONFIG_HOME", f.home + "/.config");
    // Only the environment variable is read. Without it the folder is ~/Documents.
    f.documents = env_or("XDG_DOCUMENTS_DIR", f.home + "/Documents");
    f.runtime = env_or("XDG_RUNTIME_DIR", "/tmp/kavrin-" + std::to_string(getuid()));
    // KAVRIN_RUNTIME_DIR lets tests give each run its own lock folder.
    f.runtime = env_or("KAVRIN_RUNTIME_DIR", f.runtime);
    return f;
}

MemoryStatus memory_status() {
    MemoryStatus m;
    long pages = sysconf(_SC_PHYS_PAGES);
    long free_pages = sysconf(_SC_AVPHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    // Without a page count or page size, every figure stays zero, and load_percent never divides
    // by zero.
    if (pages <= 0 || page <= 0) return m;
    m.total = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    m.available = free_pages > 0 ? static_cast<std::uint64_t>(free_pages) * static_cast<std::uint64_t>(page) : 0;
    // Integer division rounds the free share down and so the load up. With 16 GiB in total and 5
    // GiB available, 500/16 gives 31 and the load is 69.
    m.load_percent = static_cast<std::uint32_t>(100 - m.available * 100 / m.total);
    return m;
}

ProcessFigures process_figures() {
    ProcessFigures f;
    rusage usage{};
    // On Linux ru_maxrss is in kilobytes, hence the factor 1024.
    if (getrusage(RUSAGE_SELF, &usage) == 0) f.peak_resident = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    // Field 22 of /proc/self/stat is the start time in clock ticks after boot; the
    // command name (field 2) is in parentheses and may hold spaces, so fields are
    // counted from its closing parenthesis.
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind finds the last ')', which is correct even when the command name holds parentheses
    // itself.
    const std::size_t close = stat.rfind(')');
    timespec now{};
    const long ticks = sysconf(_SC_CLK_TCK);
    // Returns with only the peak filled when the stat text, the tick rate or the boot clock is
    // missing.
    if (close == std::string::npos || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return f;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The text after ')' begins with field 3, the state, so counting starts at 3 and stops at
    // field 22.
    for (int k = 3; k <= 22 && fields >> field; ++k) {
        if (k != 22) continue;
        // With a start at 250000 ticks and 100 ticks per second, the program started at 2500 s.
        // CLOCK_BOOTTIME counts from the same boot, so at 2600.5 s the result is 100500 ms.
        const double start_s = std::strtod(field.c_str(), nullptr) / static_cast<double>(ticks);
        const double now_s = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        f.ms_since_start = now_s > start_s ? (now_s - start_s) * 1000.0 : 0.0;
    }
    return f;
}

void write_stderr_line(std::string_view line) {
    std::string s(line);
    // Line and newline go out as one buffer, so they normally reach stderr in a single write and
    // stay together. Partial writes are continued and EINTR is retried.
    s += '\n';
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(2, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
}

namespace {

// The temporary files of earlier replacements of `path` whose writer died before its rename
// (a killed or crashed engine): "<name>.~XXXXXX" beside it, unchanged for a minute. A writer
// that is alive touches its file within milliseconds, so a younger one is left alone.
void remove_stale_temporaries(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const std::string prefix = target.filename().string() + ".~";
    // A bare file name means its temporaries lie in the current folder.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::time_t now = std::time(nullptr);
    std::error_code ec;
    // The first iteration error ends the scan quietly; cleanup is best effort.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names of exactly the prefix plus mkstemp's six characters match, such as
        // "save.dat.~a1B2c3". Other files starting ".~" are left alone.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st{};
        // lstat skips links and anything that is not a regular file.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < 60) continue;
        ::unlink(it->path().c_str());
    }
}

}  // namespace

bool replace_file_durably(const std::string& path, const std::uint8_t* bytes, std::size_t size, int& error) {
    error = 0;
    // The temporary file lies in the target's folder, so the rename stays within one file system
    // and replaces the file in one step.
    std::string temp = path + ".~XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = errno;
        return false;
    }
    // EIO stands in when errno is 0, so a failure never reports error 0.
    auto fail = [&] {
        error = errno != 0 ? errno : EIO;
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    ::fchmod(fd, 0644);
    // mkstemp creates the file 0600; fchmod gives it 0644 first, and the rename keeps that mode.
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail();
        done += static_cast<std::size_t>(n);
    }
    // Without this fsync the rename could reach the disk before the data, and a crash would leave
    // an empty or short file under `path`.
    if (::fsync(fd) != 0) return fail();
    // close can report write errors deferred until then.
    if (::close(fd) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself is on disk only once the folder is.
    std::string folder = std::filesystem::path(path).parent_path().string();
    // The folder's fsync result is ignored: the new file is already in place, so true is returned.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // Cleanup runs only after a successful replacement and never touches the temporary file just
    // renamed.
    remove_stale_temporaries(path);
    return true;
}

void prefault_pages(void* bytes, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
    constexpr int kPopulateWrite = 23;  // Linux 5.14's value; older kernels refuse it, which is harmless
#endif
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    // Start is rounded up and end rounded down to page boundaries, so only pages wholly inside the
    // range are touched. With 4096-byte pages, start 0x1010 and size 0x3000 give first 0x2000 and
    // end 0x4000: one page.
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    // A range holding no whole page does nothing.
    if (page == 0 || end <= first) return;
    (void)madvise(reinterpret_cast<void*>(first), end - first, kPopulateWrite);
}

void* open_library(const std::string& path, std::string& error) {
    // RTLD_NOW resolves every symbol at open, so a missing one fails here rather than at first
    // use. RTLD_LOCAL keeps the library's symbols from resolving names in libraries loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot be opened";
    }
    return library;
}

// A null library gives nullptr rather than being passed to dlsym.
void* library_entry(void* library, const char* name) { return library != nullptr ? dlsym(library, name) : nullptr; }

void close_library(void* library) {
    if (library != nullptr) dlclose(library);
}

bool raise_thread_priority(std::string& problem) {
    // On Linux a nice value set for a thread id holds for that thread alone.
    constexpr int kRaisedNice = -10;
    // The kernel thread id, taken through syscall, names this thread alone; the process id would
    // reach every thread.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // A negative nice value needs privilege or a sufficient RLIMIT_NICE. Otherwise setpriority
    // fails and errno becomes the reason text.
    if (::setpriority(PRIO_PROCESS, tid, kRaisedNice) == 0) return true;
    problem = std::strerror(errno);
    return false;
}

}  // namespace kv::platform
