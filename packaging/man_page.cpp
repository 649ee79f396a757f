// Writes the manual page ombrix(1) from the command table, so it lists exactly the commands
// and flags the program parses: ombrix-man-page <version> <output file>.
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/parser.h"

namespace {

using ombrix::cli::Command;
using ombrix::cli::Flag;
using ombrix::cli::FlagKind;

// Text as roff reads it: backslashes and hyphens literal, no line taken for a request.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each input character is read once and the result goes to a separate string, so the
    // backslashes added here are not escaped again: a-b\c becomes a\-b\ec.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // The zero-width \& prints nothing but moves a dot or apostrophe off the start of the line, so
  // .aws becomes \&.aws. The empty check must come first, because front() on an empty string is
  // undefined.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// The word shown after a flag's names to stand for its value. The empty string means no value is
// shown; writeFlag tests for it.
std::string valueName(FlagKind kind) {
  switch (kind) {
    case FlagKind::Bool: return "";
    case FlagKind::Int64: return "INT";
    case FlagKind::Duration: return "DURATION";
    case FlagKind::Text: return "TEXT";
  }
  // Reached only for a value outside the four kinds above, which is then printed without a
  // placeholder, like a Bool.
  return "";
}

// Writes one tagged entry: the names, the value word, then the usage text. A Text flag log-level
// with the alias l gets the tag \fB\-l\fR, \fB\-\-log\-level\fR \fITEXT\fR.
void writeFlag(std::ostream& out, const Flag& f) {
  std::vector<std::string> names;
  // Two passes over the aliases put one-letter names before the long name and longer aliases after
  // it, whatever their order in the table.
  for (auto& a : f.aliases)
    if (a.size() == 1) names.push_back("\\fB\\-" + roff(a) + "\\fR");
  names.push_back("\\fB\\-\\-" + roff(f.name) + "\\fR");
  for (auto& a : f.aliases)
    if (a.size() != 1) names.push_back("\\fB\\-\\-" + roff(a) + "\\fR");
  // .TP takes the whole next line as the tag, so the names and the value word must stay on one
  // line and the usage must start on a new one.
  out << ".TP\n";
  for (std::size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << names[i];
  if (auto v = valueName(f.kind); !v.empty()) out << " \\fI" << v << "\\fR";
  out << "\n" << roff(f.usage);
  // A Bool's default is left out even when the table has one.
  if (!f.defaultValue.empty() && f.kind != FlagKind::Bool) out << " (default: " << roff(f.defaultValue) << ")";
  if (f.required) out << " (required)";
  out << "\n";
}

// Writes a command before its subcommands, depth first, and hands its full path down as their
// parent: with parent "ombrix", a command a with a subcommand b gives the headings "ombrix a" and
// "ombrix a b".
void writeCommand(std::ostream& out, const Command& c, const std::string& parent) {
  std::string path = parent + " " + c.name;
  out << ".SS \"" << roff(path) << "\"\n";
  out << roff(c.usage) << "\n";
  if (c.passThrough) out << ".PP\nArguments after the first one that is not a flag go to the program it runs.\n";
  for (auto& f : c.flags) writeFlag(out, f);
  for (auto& sub : c.subcommands) writeCommand(out, sub, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ombrix-man-page <version> <output file>\n";
    return 2;
  }
  std::ofstream out(argv[2]);
  // The literals here are already roff source, with their own escapes; only text from outside, the
  // version and kAppUsage, goes through roff().
  out << ".TH OMBRIX 1 \"\" \"ombrix " << roff(argv[1]) << "\" \"User Commands\"\n"
      << ".SH NAME\nombrix \\- " << roff(ombrix::cli::kAppUsage) << "\n"
      << ".SH SYNOPSIS\n.B ombrix\n.I command\n[\\fIflags\\fR] [\\fIarguments\\fR]\n.br\n"
      << ".B ombrix help\n[\\fIcommand\\fR]\n"
      << ".SH DESCRIPTION\n"
         "One program plays three roles: the background agent, which keeps the sign-in and short-lived "
         "secrets, refreshes credentials and keys and runs the local proxies; the command line, which "
         "talks to the agent over a per-user local socket; and the native-messaging host that the "
         "browser starts for the Ombrix extension.\n"
         ".PP\nStarted without arguments and without a terminal (from the desktop menu or at log-in), "
         "it runs the agent with its icon in the system tray. Every command needs a running agent "
         "except \\fBagent\\fR itself, \\fBversion\\fR and \\fBhelp\\fR.\n"
      << ".SH OPTIONS\n.TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nShow the help of the program or of a command.\n"
      << ".TP\n\\fB\\-v\\fR, \\fB\\-\\-version\\fR\nShow the program's version.\n"
      << ".SH COMMANDS\n";
  for (auto& c : ombrix::cli::Commands()) writeCommand(out, c, "ombrix");
  out << ".SH FILES\n"
         ".TP\n\\fI~/.ombrix/\\fR\nPreferences, the SSH key and the managed SSH configuration.\n"
         ".TP\n\\fI~/AppData/Local/Ombrix/Logs/main.log\\fR\nThe log, one JSON object per line.\n"
         ".TP\n\\fI~/.kube/config\\fR, \\fI~/.ssh/config\\fR, \\fI~/.aws/\\fR\n"
         "Client configurations that connecting a resource edits.\n"
         ".TP\n\\fI/usr/lib/ombrix/native\\-messaging\\-host\\fR\n"
         "What the browser starts for the extension (registered in "
         "\\fI/etc/opt/chrome/native\\-messaging\\-hosts/\\fR and \\fI/etc/chromium/native\\-messaging\\-hosts/\\fR).\n";
  // Closing before the check flushes the buffer, so a full disk is noticed as well as a file that
  // could not be opened.
  out.close();
  if (!out) {
    std::cerr << "ombrix-man-page: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
