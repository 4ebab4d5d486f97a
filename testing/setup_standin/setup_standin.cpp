// A stand-in for a setup program: records its arguments and working folder in the file named by
// QUOREL_STANDIN_RECORD (one line each) and exits with the code in QUOREL_STANDIN_EXIT (0 when
// unset). A negative code makes it end by that signal instead.

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("QUOREL_STANDIN_RECORD")) {
    if (FILE* f = std::fopen(record, "w")) {
      char cwd[PATH_MAX];
      std::fprintf(f, "%s\n", ::getcwd(cwd, sizeof cwd) ? cwd : "?");
      for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fclose(f);
    }
  }
  const char* code = std::getenv("QUOREL_STANDIN_EXIT");
  const int exit_code = code ? std::atoi(code) : 0;
  if (exit_code < 0) ::raise(-exit_code);
  return exit_code;
}
