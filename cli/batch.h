#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

/// Many pictures in one command: `velmora-cli inpaint` with several
/// pictures or folders writes one result per picture into the folder given
/// with -o. Each picture is done by a child process of this program running
/// the single-picture command with the same options, at most --jobs at a
/// time; so every result is byte for byte what the single-picture command
/// makes, whatever --jobs, and memory stays bounded by --jobs pictures.
struct TBatchSettings {
  std::vector<std::string> inputs;  ///< the IMAGE arguments
  std::string maskDir;
  int jobs = 0;  ///< 0: one per core
  /// Set in a child: the one picture, mask and output it works on.
  std::vector<std::string> item;
  /// Set in a child: the process id of the batch that started it.
  long long parent = 0;
};

/// `text` for a message line: control characters (a newline, an escape
/// that would clear the terminal) and bytes that are not UTF-8 are shown
/// as \n, \t or \xNN instead of acting.
std::string ShownText(std::string_view text);

/// True in a child of a batch, which does the one picture it is given.
bool IsChild(const TBatchSettings& batch);

/// Adds --mask-dir, --jobs and the hidden option a child is given.
void AddBatchOptions(CLI::App* inpaint, TBatchSettings& batch);

/// True when the command line asks for the batch mode: more than one
/// IMAGE, a folder among them, or --mask-dir.
bool IsBatch(const TBatchSettings& batch);

/// What the batch needs from the single-picture settings.
struct TBatchCommon {
  std::string mask;    ///< one mask for every picture, or ""
  std::string output;  ///< the folder
  std::string format;  ///< --format, or "" for each input's own extension
  std::string exclude; ///< --exclude for every picture, or ""
  bool quiet = false;
  bool verbose = false;
};

/// Runs the batch: `argc`/`argv` are the program's own arguments, handed
/// to every child with the picture it is to do. Returns the exit status
/// (0 all done, 1 any failed, 2 unusable arguments).
int RunBatch(const TBatchSettings& batch, const TBatchCommon& common, int argc,
             char** argv);
