#include "cli/manpage.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/help.hpp"

namespace pvx::cli {

namespace {

// The code point of the UTF-8 sequence at text[i] and its length; U+FFFD and 1 for a byte that
// starts no valid sequence.
std::pair<char32_t, size_t> decodeUTF8(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead >= 0xF5 || length == 0 || i + length > text.size()) return {0xFFFD, 1};
  char32_t cp = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, length};
}

std::string quoted(std::string_view text) {
  return "\"" + roffEscape(text) + "\"";
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool indented(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!out.empty() && blank(out.back())) out.pop_back();
  return out;
}

// Free text as paragraphs: blank lines part them, and runs of indented lines (examples, command
// lines) are kept as they are, indented, with their common indentation taken off.
std::string paragraphs(std::string_view text) {
  const auto all = lines(text);
  std::string out;
  size_t i = 0;
  while (i < all.size() && blank(all[i])) ++i;
  bool first = true;
  while (i < all.size()) {
    if (blank(all[i])) {
      while (i < all.size() && blank(all[i])) ++i;
      if (!first) out += ".PP\n";
      continue;
    }
    first = false;
    if (!indented(all[i])) {
      out += roffEscape(all[i]) + "\n";
      ++i;
      continue;
    }
    // An indented block runs on across blank lines while indented lines follow them.
    size_t end = i;
    size_t margin = std::string_view::npos;
    for (size_t k = i; k < all.size(); ++k) {
      if (blank(all[k])) continue;
      if (!indented(all[k])) break;
      end = k + 1;
      margin = std::min(margin, all[k].find_first_not_of(" \t"));
    }
    out += ".RS 4\n.nf\n";
    for (; i < end; ++i) {
      out += blank(all[i]) ? ".sp\n" : roffEscape(all[i].substr(margin)) + "\n";
    }
    out += ".fi\n.RE\n";
  }
  return out;
}

std::string flagItems(std::vector<Flag*> flags) {
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    out += ".TP\n";
    if (f->shorthand) out += "\\fB" + roffEscape(std::string("-") + f->shorthand) + "\\fR, ";
    out += "\\fB" + roffEscape("--" + f->name) + "\\fR";
    if (auto type = f->typeWord(); !type.empty()) out += " \\fI" + roffEscape(type) + "\\fR";
    out += "\n" + roffEscape(flagUsageText(*f)) + "\n";
  }
  return out;
}

// "\fBpvxctl agents show\fR [agent\-id] [flags]": the command path in bold, the rest as typed.
std::string synopsisLine(const Command& cmd, std::string_view rest) {
  std::string line = "\\fB" + roffEscape(cmd.path()) + "\\fR";
  if (!rest.empty()) line += " " + roffEscape(rest);
  return line + "\n";
}

std::string synopsis(const Command& cmd) {
  std::string out;
  if (cmd.runnable()) {
    const std::string use = useLine(cmd);
    out += synopsisLine(cmd,
                        std::string_view(use).substr(std::min(use.size(), cmd.path().size() + 1)));
  }
  if (cmd.hasSubcommands()) {
    if (!out.empty()) out += ".br\n";
    out += synopsisLine(cmd, "[command]");
  }
  return out;
}

std::string seeAlso(const Command& cmd) {
  std::vector<const Command*> related;
  if (cmd.parent()) related.push_back(cmd.parent());
  std::vector<const Command*> children;
  for (const auto& c : cmd.children()) {
    if (!c->info().hidden) children.push_back(c.get());
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  related.insert(related.end(), children.begin(), children.end());
  std::string out;
  for (size_t i = 0; i < related.size(); ++i) {
    out += ".BR " + roffEscape(manPageName(*related[i])) + " (1)" +
           (i + 1 < related.size() ? ",\n" : "\n");
  }
  return out;
}

// How a character is spelled on a device that has no glyph for it (groff's ASCII terminal has no
// check marks, PostScript's fonts no ballot X). A character not listed becomes "?".
struct Fallback {
  char32_t cp;
  const char* roff;
};
constexpr Fallback kFallbacks[] = {
    {0x2713, "ok"},   {0x2714, "ok"},   {0x2717, "x"},      {0x2715, "x"},     {0x26A0, "!"},
    {0x2192, "\\->"}, {0x2190, "<\\-"}, {0x2014, "\\-\\-"}, {0x2013, "\\-"},   {0x2026, "..."},
    {0x2018, "'"},    {0x2019, "'"},    {0x201C, "\\(dq"},  {0x201D, "\\(dq"}, {0x00A0, "\\ "},
};

// One line per character beyond ASCII in a page (as roffEscape writes them, \[uXXXX]) that
// defines its fallback for devices without its glyph, so no device drops it or warns.
std::string fallbackDefinitions(std::string_view page) {
  std::vector<std::string_view> names;  // "u2713", in order of first use
  for (size_t at = page.find("\\[u"); at != std::string_view::npos;
       at = page.find("\\[u", at + 1)) {
    const size_t end = page.find(']', at);
    if (end == std::string_view::npos) break;
    const std::string_view name = page.substr(at + 2, end - at - 2);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out;
  for (std::string_view name : names) {
    const auto cp = static_cast<char32_t>(std::stoul(std::string(name.substr(1)), nullptr, 16));
    const char* roff = "?";
    for (const Fallback& f : kFallbacks) {
      if (f.cp == cp) roff = f.roff;
    }
    const std::string glyph = "\\[" + std::string(name) + "]";
    out += ".if !c" + glyph + " .char " + glyph + " " + roff + "\n";
  }
  return out;
}

void collect(const Command& cmd, std::vector<const Command*>& out) {
  out.push_back(&cmd);
  for (const auto& c : cmd.children()) {
    if (!c->info().hidden) collect(*c, out);
  }
}

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      auto [cp, length] = decodeUTF8(text, i);
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
      out += buf;
      i += length;
      continue;
    }
    switch (c) {
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '"': out += "\\(dq"; break;
      case '.':
      case '\'':
        // A control character only at the start of a line; \& keeps it text.
        if (out.empty()) out += "\\&";
        out += c;
        break;
      default: out += c;
    }
    ++i;
  }
  return out;
}

std::string manPageName(const Command& cmd) {
  std::string name = cmd.path();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string manPage(const Command& cmd, const ManPageHeader& header,
                    const std::vector<ManSection>& extra) {
  const std::string name = manPageName(cmd);
  std::string out = ".TH " + quoted(upper(name)) + " \"1\" " + quoted(header.date) + " " +
                    quoted(header.source) + " " + quoted(header.manual) + "\n";
  out += ".nh\n.ad l\n";
  out += ".SH NAME\n" + roffEscape(name) + " \\- " + roffEscape(cmd.info().shortText) + "\n";
  out += ".SH SYNOPSIS\n" + synopsis(cmd);
  const std::string& about =
      cmd.info().longText.empty() ? cmd.info().shortText : cmd.info().longText;
  if (std::string text = paragraphs(about); !text.empty()) out += ".SH DESCRIPTION\n" + text;
  if (std::string items = flagItems(cmd.localAndOwnFlags()); !items.empty()) {
    out += ".SH OPTIONS\n" + items;
  }
  if (std::string items = flagItems(cmd.inheritedFlags()); !items.empty()) {
    out += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + items;
  }
  for (const ManSection& section : extra) {
    out += ".SH " + roffEscape(section.title) + "\n";
    if (!section.intro.empty()) out += paragraphs(section.intro);
    for (const auto& [term, meaning] : section.items) {
      out += ".TP\n\\fB" + roffEscape(term) + "\\fR\n" + roffEscape(meaning) + "\n";
    }
  }
  if (std::string related = seeAlso(cmd); !related.empty()) out += ".SH SEE ALSO\n" + related;
  // After the title line, before any text uses them.
  out.insert(out.find('\n') + 1, fallbackDefinitions(out));
  return out;
}

std::vector<const Command*> documentedCommands(const Command& root) {
  std::vector<const Command*> out;
  collect(root, out);
  return out;
}

}  // namespace pvx::cli
