// A stand-in simulator for the run-control tests. It is started the way the
// real one is (in the run folder, with a parameter file name as its argument)
// and does what "key=value" lines of that file, or further "key=value"
// arguments, ask:
//
//   pidfile=NAME     write its process id into NAME
//   stdout=TEXT      write TEXT and a line end to standard output
//   stderr=TEXT      write TEXT and a line end to standard error
//   burst=N          write N bytes to standard output in one write
//   errburst=N       the same on standard error, right after
//   table=NAME       write a small table Tables/NAME under the current folder
//   results=1        make the result folder "D" + the argument's file name and
//                    write fixed.dat and empty.dat once, then every step
//                    append to growing.dat, rewrite rewrite.dat with new
//                    bytes of the same size and rewrite skipped.dat
//   files=A,B,...    make the result folder as results=1 does and write only
//                    the named files there, each holding its name and a line
//                    end; "%XX" in a name stands for the byte of hex XX (a
//                    line feed is %0A), then keep running for duration_ms
//   scratch=1        with results=1: also write scratch.dat and a file in the
//                    making, histo.dat.tmpQ7zk2B, at the start and remove
//                    both before ending
//   duration_ms=N    keep stepping for N ms (default 0: one step)
//   step_ms=N        time between steps (default 200)
//   grandchild=NAME  start a child that sleeps while holding the output
//                    pipes, and write its process id into NAME
//   ignoreterm=1     ignore SIGTERM
//   hang=1           sleep until killed
//   exit=N           end with exit code N (the system keeps its low 8 bits)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::map<std::string, std::string> g_options;

void ReadOption(const std::string& line)
{
    const auto eq = line.find('=');
    if (eq != std::string::npos) g_options[line.substr(0, eq)] = line.substr(eq + 1);
}

std::string Option(const std::string& key, const std::string& otherwise = "")
{
    const auto it = g_options.find(key);
    return it == g_options.end() ? otherwise : it->second;
}

long Number(const std::string& key, long otherwise)
{
    const std::string v = Option(key);
    return v.empty() ? otherwise : std::strtol(v.c_str(), nullptr, 10);
}

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void WriteFile(const std::string& path, const std::string& text, bool append = false)
{
    std::ofstream f(path, append ? std::ios::app : std::ios::trunc);
    f << text;
}

void Pid(const std::string& file, pid_t pid)
{
    if (!file.empty()) WriteFile(file, std::to_string(pid) + "\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 44; // as the real one does without a parameter file (300 seen in 8 bits)
    const std::string input = argv[1];
    std::ifstream in(input);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ReadOption(line);
    }
    for (int i = 2; i < argc; ++i)
        ReadOption(argv[i]);

    if (Number("ignoreterm", 0)) std::signal(SIGTERM, SIG_IGN);
    Pid(Option("pidfile"), ::getpid());
    if (const std::string g = Option("grandchild"); !g.empty()) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (Number("ignoreterm", 0)) std::signal(SIGTERM, SIG_IGN);
            for (;;) ::pause();
        }
        Pid(g, child);
    }
    if (const std::string t = Option("stdout"); !t.empty()) WriteAll(1, t + "\n");
    if (const std::string t = Option("stderr"); !t.empty()) WriteAll(2, t + "\n");
    if (const long n = Number("burst", 0); n > 0) WriteAll(1, std::string(static_cast<size_t>(n), 'o'));
    if (const long n = Number("errburst", 0); n > 0) WriteAll(2, std::string(static_cast<size_t>(n), 'e'));
    if (const std::string t = Option("table"); !t.empty()) {
        ::mkdir("Tables", 0777);
        WriteFile("Tables/" + t, "table " + t + "\n");
    }

    if (const std::string files = Option("files"); !files.empty()) {
        const std::string name = input.substr(input.find_last_of('/') + 1);
        const std::string dir = "D" + name + "/";
        ::mkdir(dir.c_str(), 0777);
        size_t start = 0;
        while (start <= files.size()) {
            const size_t comma = std::min(files.find(',', start), files.size());
            std::string file;
            for (size_t i = start; i < comma; ++i) {
                if (files[i] == '%' && i + 2 < comma) {
                    file += static_cast<char>(std::stoi(files.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    file += files[i];
                }
            }
            if (!file.empty()) WriteFile(dir + file, file + "\n");
            start = comma + 1;
        }
        if (!Number("results", 0)) std::this_thread::sleep_for(std::chrono::milliseconds(Number("duration_ms", 0)));
    }

    if (Number("results", 0)) {
        const std::string name = input.substr(input.find_last_of('/') + 1);
        const std::string dir = "D" + name + "/";
        ::mkdir(dir.c_str(), 0777);
        WriteFile(dir + "fixed.dat", "# written once\n1 2\n");
        WriteFile(dir + "empty.dat", "");
        const bool scratch = Number("scratch", 0) != 0;
        if (scratch) {
            WriteFile(dir + "scratch.dat", "for a while\n");
            WriteFile(dir + "histo.dat.tmpQ7zk2B", "half a histo");
        }
        const auto step = std::chrono::milliseconds(Number("step_ms", 200));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Number("duration_ms", 0));
        for (int k = 0;; ++k) {
            char digit[16];
            std::snprintf(digit, sizeof digit, "%d", k % 10);
            WriteFile(dir + "growing.dat", std::string(digit) + " " + std::to_string(k) + "\n", true);
            WriteFile(dir + "rewrite.dat", std::string(8, digit[0]) + "\n");
            WriteFile(dir + "skipped.dat", "step " + std::string(digit) + "\n");
            if (std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(step);
        }
        if (scratch) {
            std::remove((dir + "scratch.dat").c_str());
            std::remove((dir + "histo.dat.tmpQ7zk2B").c_str());
        }
    }
    if (Number("hang", 0))
        for (;;) ::pause();
    return static_cast<int>(Number("exit", 0));
}
