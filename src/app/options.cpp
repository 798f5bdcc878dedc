/*
 * Turns the command line into a ProgramOptions in two stages. ParseOptions takes the words in
 * order, sorting each into an operand, a long option or a short group; an option is looked up in
 * one table, and the function held in its entry records the effect in a shared Reading. The two
 * option readers can draw a further word from the same Reader when a value stands apart. They
 * return false after an error or after help or version, and the result then goes back as it is.
 * Conclude runs only when every word was read, since conflicts and device counts depend on the
 * whole line.
 */
#include "app/options.h"

#include <cstring>

namespace {

using Mode = ProgramOptions::Mode;

// The result so far, and the options whose combination is judged once every word is read.
struct Reading {
  ProgramOptions options;
  // Kept apart from the mode so that Conclude can weigh it against a restore file, whichever of
  // the two came first.
  bool list = false;
};

// What one option does to the reading; `value` is empty for options that take none.
using Apply = void (*)(Reading&, const std::string& value);

struct Option {
  char letter;       // '\0' for a long-only option
  const char* name;  // the long name, without "--"
  bool takesValue;
  Apply apply;
};

// Help and version set the mode at once; the others only leave a mark for Conclude. A repeated
// option with a value keeps the last one.
const Option kOptions[] = {
    {'h', "help", false, [](Reading& r, const std::string&) { r.options.mode = Mode::Help; }},
    {'V', "version", false, [](Reading& r, const std::string&) { r.options.mode = Mode::Version; }},
    {'l', "list", false, [](Reading& r, const std::string&) { r.list = true; }},
    {'O', "backup-file", true, [](Reading& r, const std::string& v) { r.options.backupFile = v; }},
    {'\0', "no-backup", false, [](Reading& r, const std::string&) { r.options.noBackup = true; }},
    {'\0', "restore", true, [](Reading& r, const std::string& v) { r.options.restoreFile = v; }},
};

const Option* ByLetter(char letter) {
  for (const Option& option : kOptions) {
    // Long-only entries share '\0' as their letter, so they must never match by it.
    if (option.letter != '\0' && option.letter == letter) return &option;
  }
  return nullptr;
}

// The option whose long name is `name` or starts with it, when only one does.
const Option* ByName(const std::string& name, bool* ambiguous) {
  const Option* found = nullptr;
  *ambiguous = false;
  for (const Option& option : kOptions) {
    // An exact name wins over longer names that begin with it. `*ambiguous` may already be true
    // here, so callers must test the pointer first.
    if (name == option.name) return &option;
    if (std::strncmp(option.name, name.c_str(), name.size()) != 0) continue;
    if (found != nullptr) *ambiguous = true;
    found = &option;
  }
  return *ambiguous ? nullptr : found;
}

// Reads the words of the command line one at a time.
class Reader {
 public:
  Reader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}
  bool Done() const { return next_ >= argc_; }
  // Call only while Done() is false; there is no bounds check.
  std::string Next() { return argv_[next_++]; }

 private:
  int argc_;
  const char* const* argv_;
  int next_ = 1;
};

// Returns false so that a reader can record the error and stop in one statement.
bool Fail(Reading& reading, const std::string& error) {
  reading.options.mode = Mode::Invalid;
  reading.options.error = error;
  return false;
}

bool Stops(const Reading& reading) {
  return reading.options.mode == Mode::Help || reading.options.mode == Mode::Version;
}

// "--name", "--name=value" or "--name value". False when reading must stop.
bool ReadLong(Reading& reading, const std::string& word, Reader& words) {
  const std::string::size_type equals = word.find('=');
  // For "--backup-file=a" the '=' is at 13, so 11 characters from position 2 give "backup-file".
  // "--=a" gives an empty name, which is a prefix of every entry and so is ambiguous.
  const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  bool ambiguous = false;
  const Option* option = ByName(name, &ambiguous);
  if (option == nullptr) {
    return Fail(reading, std::string(ambiguous ? "option '" : "unrecognized option '") + word +
                             (ambiguous ? "' is ambiguous" : "'"));
  }
  std::string value;
  if (equals != std::string::npos) {
    if (!option->takesValue) return Fail(reading, std::string("option '--") + option->name + "' doesn't allow an argument");
    value = word.substr(equals + 1);
  } else if (option->takesValue) {
    if (words.Done()) return Fail(reading, std::string("option '--") + option->name + "' requires an argument");
    // The next word is taken whatever it looks like: "--restore --list" names a file called
    // "--list".
    value = words.Next();
  }
  // Conclude takes an empty file name to mean that the option was not given, so an empty value
  // cannot be let through.
  if (option->takesValue && value.empty()) return Fail(reading, std::string("option '--") + option->name + "' needs a non-empty argument");
  option->apply(reading, value);
  return !Stops(reading);
}

// "-abc", "-Ovalue" or "-O value". False when reading must stop.
bool ReadShort(Reading& reading, const std::string& word, Reader& words) {
  for (std::string::size_type at = 1; at < word.size(); ++at) {
    const Option* option = ByLetter(word[at]);
    if (option == nullptr) return Fail(reading, std::string("invalid option -- '") + word[at] + "'");
    std::string value;
    if (option->takesValue) {
      if (at + 1 < word.size()) {
        // In "-lOfile" the 'O' is at 2 and the value is "file"; "-O=file" gives "=file", as '='
        // has no meaning here.
        value = word.substr(at + 1);
      } else if (!words.Done()) {
        value = words.Next();
      } else {
        return Fail(reading, std::string("option requires an argument -- '") + option->letter + "'");
      }
      // The rest of the word was the value, so its letters must not be read as options.
      at = word.size();
      if (value.empty()) return Fail(reading, std::string("option -") + option->letter + " needs a non-empty argument");
    }
    option->apply(reading, value);
    if (Stops(reading)) return false;
  }
  return true;
}

// The mode, from the options that choose one, once every word is read.
void Conclude(Reading& reading) {
  ProgramOptions& options = reading.options;
  const bool restore = !options.restoreFile.empty();
  // The first conflict found is the one reported. --no-backup with --restore passes.
  if (!options.backupFile.empty() && options.noBackup) {
    Fail(reading, "--backup-file and --no-backup cannot be used together");
  } else if (reading.list && restore) {
    Fail(reading, "--list and --restore cannot be used together");
  } else if (reading.list) {
    options.mode = Mode::List;
    // Fail replaces the mode set just above.
    if (options.devices.empty()) Fail(reading, "--list needs at least one device");
  } else if (restore) {
    options.mode = Mode::Restore;
    if (options.devices.size() != 1) Fail(reading, "--restore needs the backup file and exactly one device");
  }
}

}  // namespace

ProgramOptions ParseOptions(int argc, const char* const* argv) {
  Reading reading;
  Reader words(argc, argv);
  bool optionsEnded = false;
  while (!words.Done()) {
    const std::string word = words.Next();
    bool goOn = true;
    // A lone "-" and an empty word count as devices; the size test also guards word[1] below.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      reading.options.devices.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word[1] == '-') {
      goOn = ReadLong(reading, word, words);
    } else {
      goOn = ReadShort(reading, word, words);
    }
    // Skipping Conclude lets "-l --restore=x -h" still show the help, and keeps the first error.
    if (!goOn) return reading.options;
  }
  Conclude(reading);
  return reading.options;
}

// This text is separate from kOptions, so a new option has to be added in both.
void PrintSynopsis(std::ostream& out) {
  out << "Usage:\n"
         " tabmend [options] [device_filename]\n"
         " tabmend --list device_filename...\n"
         " tabmend --restore backup_file device_filename\n"
         "\n"
         "Repair the MBR partition table of a disk or disk image.\n"
         "\n"
         "Options:\n"
         " -l, --list               print the partition table and exit; nothing is written\n"
         " -O, --backup-file FILE   save the sectors a write changes in FILE\n"
         "                          (default: ~/tabmend-<device>-<date>.bak)\n"
         "     --no-backup          write without saving the sectors first\n"
         "     --restore FILE       put back the sectors saved in FILE\n"
         " -h, --help               display this help\n"
         " -V, --version            display version\n"
         "\n"
         "device_filename is a disk image, a block device such as /dev/sdb, or a\n"
         "drive number followed by a colon (0: is the first disk).\n";
}
