// The help, the manual page and the shell completion, all made from the
// command table (commands.cpp) and the users verbs' table, so a command or
// an option added to a table is in each of them.
#include <algorithm>
#include <sstream>

#include "board/commands/command_list.h"
#include "board/commands/commands.h"

namespace board {
namespace {

// Text for roff: a backslash doubled, a line that would read as a request
// (a dot or an apostrophe first) kept as text.
std::string roff(const std::string &text) {
    std::string out;
    // Starts true, so a text whose very first character is a dot or an apostrophe is guarded as
    // well.
    bool lineStart = true;
    for (char c : text) {
        // \& prints nothing but takes the first place on the line, which is where roff looks for a
        // request: "a\n.b" becomes "a\n\&.b".
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        // Each character of the text is looked at once, so the backslashes added here are not
        // escaped again.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // Judged by the character read, not by what was added to out: only a newline opens a line.
        lineStart = c == '\n';
    }
    return out;
}

// Every option word that may follow command `c`, for the completion scripts. Sorting mixes the
// options with and without a value into one order. Duplicates are not dropped, so a --help in
// either list would show twice.
std::vector<std::string> optionsOf(const CommandInfo &c) {
    std::vector<std::string> all(c.withValue.begin(), c.withValue.end());
    all.insert(all.end(), c.bare.begin(), c.bare.end());
    all.push_back("--help");
    std::sort(all.begin(), all.end());
    return all;
}

// The words go in as they are, without quoting, and land inside shell code: they must hold no
// blanks, quotes or other characters the shell reads specially.
std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

std::string commandList() {
    std::string out = "\nCommands:\n";
    for (const CommandInfo &c : commandInfos()) {
        std::string name = "  " + c.name;
        // The summaries line up at column 11, or two blanks after a longer name: "  init" grows
        // from 6 to 11, while a name of 10 letters makes 12 and grows to 14.
        name.resize(std::max<size_t>(name.size() + 2, 11), ' ');
        out += name + c.summary + "\n";
    }
    return out + "\nEvery command takes:\n" + optionLines(everyCommandsOptions());
}

// Cuts consoleUsage at its first blank line, synopsis before and description after, so the text
// must hold one. Only text from outside goes through roff(); the requests in the literals must
// not, or they would print as text. Usage texts stand between .nf and .fi, which keep their line
// breaks.
std::string manualPage(const std::string &consoleUsage) {
    std::ostringstream m;
    m << ".TH BOARD 1 \"\" \"Quorvane BBS\" \"User Commands\"\n"
      << ".SH NAME\nboard \\- the user editor of a bulletin board, its host and its user commands\n"
      << ".SH SYNOPSIS\n.nf\n"
      << roff(consoleUsage.substr(0, consoleUsage.find("\n\n"))) << "\n.fi\n"
      << ".SH DESCRIPTION\n.nf\n"
      << roff(consoleUsage.substr(consoleUsage.find("\n\n") + 2)) << "\n.fi\n"
      << ".SH COMMANDS\n";
    // A full stop is added after the summary, so summaries in the table end without one.
    for (const CommandInfo &c : commandInfos())
        m << ".SS " << c.name << "\n" << roff(c.summary) << ".\n.PP\n.nf\n" << roff(c.usage) << "\n.fi\n";
    m << ".SH OPTIONS EVERY COMMAND TAKES\n.nf\n" << roff(optionLines(everyCommandsOptions())) << "\n.fi\n";
    m << ".SH FILES\n.TP\n.I /etc/quorvane/board.toml\nthe settings every command reads when no \\-\\-config is given\n"
      << ".SH SEE ALSO\nThe README and the guides installed in share/doc/quorvane (/usr/share/doc/quorvane from the "
         "package).\n";
    return m.str();
}

// Makes the script for "bash" or "zsh". Both offer command names and console options as the first
// word, then the options of the command already typed, and file names after an option that takes a
// file.
std::string completionScript(const std::string &shell, const std::vector<std::string> &consoleOptions) {
    std::vector<std::string> names;
    for (const CommandInfo &c : commandInfos()) names.push_back(c.name);
    std::ostringstream s;
    if (shell == "bash") {
        // COMP_WORDS counts from 0, so the command is word 1. The script first gathers `words`,
        // then looks at the word before the cursor: after a file option it returns file names, and
        // `words` goes unused.
        s << "# bash completion for board, made from its command table\n"
          << "_board() {\n"
          << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" cmd=\"${COMP_WORDS[1]}\" words\n"
          << "  if [ \"$COMP_CWORD\" = 1 ]; then\n"
          << "    words=\"" << joined(names) << " " << joined(consoleOptions) << "\"\n"
          << "  else\n    case \"$cmd\" in\n";
        for (const CommandInfo &c : commandInfos())
            s << "      " << c.name << ") words=\"" << joined(optionsOf(c))
              << (c.name == "users" ? " " + joined(usersVerbs()) : "") << "\" ;;\n";
        // The catch-all must follow the commands' branches, since a shell case takes the first
        // that matches.
        s << "      *) words=\"" << joined(consoleOptions) << "\" ;;\n"
          << "    esac\n  fi\n"
          << "  case \"${COMP_WORDS[COMP_CWORD-1]}\" in\n"
          << "    --users|--journal|--log|--messages|--config|--to|--host-key|--authorized-keys|--web-cert|--web-key|"
             "--make-demo)\n"
          << "      COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
          << "  esac\n"
          << "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
          << "}\ncomplete -F _board board\n";
        return s.str();
    }
    if (shell == "zsh") {
        // zsh counts words from 1, so the command is words[2] here. compadd adds its matches at
        // once, so the file options are dealt with before the command's case, not after it as in
        // bash. The "--" ends compadd's own options; without it, words such as --users would be
        // read as such.
        s << "#compdef board\n# zsh completion for board, made from its command table\n"
          << "_board() {\n"
          << "  if (( CURRENT == 2 )); then\n"
          << "    compadd -- " << joined(names) << " " << joined(consoleOptions) << "\n"
          << "    return\n  fi\n"
          << "  case \"${words[CURRENT-1]}\" in\n"
          << "    --users|--journal|--log|--messages|--config|--to|--host-key|--authorized-keys|--web-cert|--web-key)"
             " _files; return ;;\n"
          << "  esac\n"
          << "  case \"${words[2]}\" in\n";
        for (const CommandInfo &c : commandInfos())
            s << "    " << c.name << ") compadd -- " << joined(optionsOf(c))
              << (c.name == "users" ? " " + joined(usersVerbs()) : "") << " ;;\n";
        s << "    *) compadd -- " << joined(consoleOptions) << " ;;\n  esac\n}\n_board \"$@\"\n";
        return s.str();
    }
    // Any other shell gets an empty script, not an error.
    return "";
}

}  // namespace board
