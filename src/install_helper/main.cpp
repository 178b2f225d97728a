// TidyfoldHelper: runs the optional runtime's install script for the program and
// reports back through the exchange files.
//
//   TidyfoldHelper --run-powershell-script <script> --log-file <log>
//                  --progress-file <progress> --done-file <done>
//                  --self-exe-path <this program> [--require-admin]
//
// The script is checked once through a descriptor and that descriptor is run
// with bash (see open_trusted_script). Its output lines "PROGRESS <n>|<message>" become the
// progress file, "ERROR <message>" the failure text; everything goes to the log.
// At the end the done file gets "<exit code>|<message>" in one step, and the
// helper exits with the script's exit code (0 exactly on success).
//
// With --require-admin and no root rights the helper runs itself again through
// pkexec (which clears the environment: every path is absolute). The elevated run
// writes the exchange files only into the user's own private folder, never through
// a link, and gives them to the user (PKEXEC_UID).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Options {
    std::string script, log, progress, done, self;
    bool require_admin = false;
};

struct ExchangeFolder {
    int fd = -1;
    uid_t owner = 0;
};

std::string dir_of(const std::string &path) { return path.substr(0, path.rfind('/')); }
std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

bool parse_options(int argc, char **argv, Options *o)
{
    std::map<std::string, std::string *> valued = {{"--run-powershell-script", &o->script},
                                                   {"--log-file", &o->log},
                                                   {"--progress-file", &o->progress},
                                                   {"--done-file", &o->done},
                                                   {"--self-exe-path", &o->self}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--require-admin") {
            o->require_admin = true;
        } else if (valued.count(arg) && i + 1 < argc) {
            *valued[arg] = argv[++i];
        } else {
            return false;
        }
    }
    for (const auto &entry : valued) {
        if (entry.second->empty() || entry.second->front() != '/')
            return false;
    }
    const std::string folder = dir_of(o->progress);
    return dir_of(o->done) == folder && dir_of(o->log) == folder;
}

// The user the exchange files belong to: the one who asked for elevation.
uid_t exchange_owner()
{
    if (::geteuid() == 0) {
        if (const char *uid = std::getenv("PKEXEC_UID"))
            return static_cast<uid_t>(std::strtoul(uid, nullptr, 10));
    }
    return ::geteuid();
}

// The exchange folder, opened without following a link; it must belong to the
// user and be closed to everybody else.
bool open_exchange_folder(const std::string &folder, ExchangeFolder *out)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const uid_t owner = exchange_owner();
    if (::fstat(fd, &st) != 0 || st.st_uid != owner || (st.st_mode & 077) != 0) {
        ::close(fd);
        return false;
    }
    out->fd = fd;
    out->owner = owner;
    return true;
}

// Replaces a file of the folder in one step: a fresh temporary file, then a rename.
bool write_exchange_file(const ExchangeFolder &folder, const std::string &name, const std::string &text)
{
    const std::string temp = "." + name + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::openat(folder.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::geteuid() == 0)
        ok = ::fchown(fd, folder.owner, static_cast<gid_t>(-1)) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) != 0) {
        ::unlinkat(folder.fd, temp.c_str(), 0);
        return false;
    }
    return true;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int spawn_and_wait(std::vector<std::string> args, const posix_spawn_file_actions_t *actions, pid_t *pid_out = nullptr)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv.front(), actions, nullptr, argv.data(), environ) != 0)
        return -1;
    if (pid_out) {
        *pid_out = pid;
        return 0;
    }
    return wait_for(pid);
}

// The elevated run, through pkexec.
int run_elevated(const Options &o)
{
    const char *pkexec = "/usr/bin/pkexec";
    int code = 127;
    if (::access(pkexec, X_OK) == 0) {
        code = spawn_and_wait({pkexec, o.self, "--run-powershell-script", o.script, "--log-file", o.log,
                               "--progress-file", o.progress, "--done-file", o.done, "--self-exe-path", o.self},
                              nullptr);
    }
    if (code != 0 && ::access(o.done.c_str(), F_OK) != 0) {
        ExchangeFolder folder;
        if (open_exchange_folder(dir_of(o.done), &folder)) {
            const std::string message = code == 126 || code == 127
                                            ? "Administrator rights were not granted, so nothing was installed."
                                            : "The installer could not be run with administrator rights.";
            write_exchange_file(folder, name_of(o.done), "1|" + message);
            ::close(folder.fd);
        }
    }
    return code < 0 ? 1 : code;
}

// Opens the install script once and checks the file behind the descriptor: a
// plain file (not reached through a link) that only its owner can change, the
// owner being root, or this user when the helper runs without elevation. After
// pkexec the script runs as root, so only a root-owned script is run then. The
// descriptor is what bash is given to read (/proc/self/fd/N), never the path
// again, so a file swapped in after the check is not the one that runs. The
// descriptor is inherited by the script's shell; -1 when the check fails.
int open_trusted_script(const std::string &script)
{
    const int fd = ::open(script.c_str(), O_RDONLY | O_NOFOLLOW);
    struct stat st {};
    const bool elevated = ::geteuid() == 0 && std::getenv("PKEXEC_UID");
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    (st.st_uid == 0 || (!elevated && st.st_uid == ::geteuid())) &&
                    (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!ok && fd >= 0)
        ::close(fd);
    return ok ? fd : -1;
}

int run_script(const Options &o)
{
    ExchangeFolder folder;
    if (!open_exchange_folder(dir_of(o.done), &folder)) {
        std::fprintf(stderr, "TidyfoldHelper: the exchange folder is not private to its user\n");
        return 2;
    }
    const int log = ::openat(folder.fd, name_of(o.log).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log >= 0 && ::geteuid() == 0 && ::fchown(log, folder.owner, static_cast<gid_t>(-1)) != 0) {
        // The log stays root's; the program can still read it (0600 is not enough
        // then, but the installation goes on).
    }
    write_exchange_file(folder, name_of(o.progress), "0|Starting installer...");
    const int script_fd = open_trusted_script(o.script);
    if (script_fd < 0) {
        write_exchange_file(folder, name_of(o.done), "1|The install script can be changed by other users; it was not run.");
        return 1;
    }

    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(script_fd);
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    if (log >= 0)
        posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
    pid_t pid = -1;
    const int started = spawn_and_wait({"/bin/bash", "/proc/self/fd/" + std::to_string(script_fd)}, &actions, &pid);
    posix_spawn_file_actions_destroy(&actions);
    ::close(script_fd);
    ::close(out_pipe[1]);

    std::string error_message;
    if (started == 0) {
        FILE *out = ::fdopen(out_pipe[0], "r");
        char *line = nullptr;
        size_t capacity = 0;
        ssize_t n;
        while (out && (n = ::getline(&line, &capacity, out)) > 0) {
            std::string text(line, static_cast<size_t>(n));
            if (log >= 0 && ::write(log, text.data(), text.size()) < 0) {
                // A full disk ends the log, not the installation.
            }
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (text.rfind("PROGRESS ", 0) == 0)
                write_exchange_file(folder, name_of(o.progress), text.substr(9));
            else if (text.rfind("ERROR ", 0) == 0)
                error_message = text.substr(6);
        }
        std::free(line);
        if (out)
            std::fclose(out);
    } else {
        ::close(out_pipe[0]);
    }
    const int code = started == 0 ? wait_for(pid) : 1;
    if (log >= 0)
        ::close(log);

    std::string done;
    if (code == 0)
        done = "0|Additional Features installation completed.";
    else
        done = std::to_string(code) + "|" +
               (error_message.empty()
                    ? "Additional Features installation failed. Ensure you are connected to the internet and try again."
                    : error_message);
    write_exchange_file(folder, name_of(o.done), done);
    ::close(folder.fd);
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: TidyfoldHelper --run-powershell-script <script> --log-file <log> --progress-file <file> "
                     "--done-file <file> --self-exe-path <path> [--require-admin] (absolute paths, one folder)\n");
        return 2;
    }
    if (options.require_admin && ::geteuid() != 0)
        return run_elevated(options);
    return run_script(options);
}
