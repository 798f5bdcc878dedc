# Sourced by the shell harnesses: the suite's guard against writes into recognised filesystems,
# as support/write_guard.h is for the C++ tests.

# wrote_into_filesystem OUT_FILE: true, with the preview's warning on standard output, when the
# run whose standard output is OUT_FILE wrote a table ("Done writing data!", or its backup made)
# after a preview that warned of a sector inside a filesystem, with no preview in between.
wrote_into_filesystem() {
  awk '
    index($0, "The disk will hold this table") == 1 { warned = "" }
    index($0, "Warning! The write changes sector ") == 1 { warned = $0 }
    warned != "" && (index($0, "Done writing data!") || index($0, "Backup of the sectors about to change: ")) {
      print warned; found = 1; exit
    }
    END { exit !found }
  ' "$1"
}
