/*
 * Writes a text-only PDF 1.4 document: pages of 842 by 595 points in the standard Courier font,
 * each holding up to kLinesPerPage lines. textDocument emits every object through Writer in
 * ascending number: catalog, page tree, font and info first, then a page and its content stream
 * for each page. Writer records each object's byte offset as it goes, so that finish can write the
 * cross-reference table and a trailer pointing at the catalog and info.
 */
#include "pdf.hpp"

#include <algorithm>
#include <cstdio>

#include "util/text.hpp"

namespace pvx::sandbox::pdf {

namespace {

// A literal string: printable ASCII with the delimiters escaped; any other character (a UTF-8
// sequence, or a stray byte) becomes one '?', so it takes one column as util::displayWidth counts.
std::string literal(std::string_view text) {
  std::string out = "(";
  // decodeUtf8 reports in len how many bytes the character took, and the loop steps by that
  // amount, so a multi-byte sequence becomes a single '?'.
  for (size_t i = 0, len = 1; i < text.size(); i += len) {
    const long cp = util::decodeUtf8(text, i, len);
    if (cp == '(' || cp == ')' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7f) {
      out += static_cast<char>(cp);
    } else {
      out += '?';
    }
  }
  return out + ")";
}

class Writer {
 public:
  // Starts object n (objects must be begun in order 1, 2, ...).
  void begin(size_t n) {
    // Object 0 is the head of the free list, so object n's offset sits at index n-1; the vector
    // grows to fit n.
    offsets_.resize(std::max(offsets_.size(), n));
    offsets_[n - 1] = out_.size();
    out_ += std::to_string(n) + " 0 obj\n";
  }
  void object(size_t n, std::string_view body) {
    begin(n);
    out_ += body;
    out_ += "\nendobj\n";
  }
  void stream(size_t n, std::string_view data) {
    begin(n);
    out_ += "<< /Length " + std::to_string(data.size()) + " >>\nstream\n";
    out_ += data;
    out_ += "\nendstream\nendobj\n";
  }
  std::string finish(size_t root, size_t info) {
    // startxref must point at the byte where the table starts, so that offset is taken before the
    // table is written.
    const size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    char entry[24];
    for (size_t offset : offsets_) {
      // Each entry comes out as exactly 20 bytes, the fixed width the cross-reference format uses.
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
      out_ += entry;
    }
    out_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
            std::to_string(root) + " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    // out_ is moved out, so a Writer can be finished only once.
    return std::move(out_);
  }

 private:
  std::string out_ = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";  // the binary comment marks a binary file
  std::vector<size_t> offsets_;
};

}  // namespace

std::string textDocument(std::string_view title, const std::vector<std::string>& lines) {
  constexpr int kWidth = 842, kHeight = 595, kMargin = 36, kFontSize = 7, kLeading = 9;
  // Ceiling division with at least one page, so an empty line list still yields one blank page.
  const size_t pages = std::max<size_t>(1, (lines.size() + kLinesPerPage - 1) / kLinesPerPage);
  // Objects: 1 catalog, 2 page tree, 3 font, 4 info, then a page and its content per page.
  auto pageObject = [](size_t page) { return 5 + 2 * page; };

  Writer w;
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Page p is object 5 + 2p and its content is 6 + 2p. Page 0 uses 5 and 6 and page 1 uses 7 and
  // 8, which keeps object numbers consecutive.
  for (size_t p = 0; p < pages; ++p) kids += std::to_string(pageObject(p)) + " 0 R ";
  w.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  w.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
  w.object(4, "<< /Title " + literal(title) + " /Producer (pvx-sandbox) >>");
  for (size_t p = 0; p < pages; ++p) {
    w.object(pageObject(p), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                                std::to_string(kWidth) + " " + std::to_string(kHeight) +
                                "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                                std::to_string(pageObject(p) + 1) + " 0 R >>");
    // Text starts at the left margin with its first baseline at 595 - 36 - 7 = 552 points. TL sets
    // the leading, so each T* moves down 9 points.
    std::string content = "BT\n/F1 " + std::to_string(kFontSize) + " Tf\n" +
                          std::to_string(kLeading) + " TL\n" + std::to_string(kMargin) + " " +
                          std::to_string(kHeight - kMargin - kFontSize) + " Td\n";
    // Page p holds lines from p*kLinesPerPage up to the next page's first line; the last page may
    // hold fewer.
    const size_t end = std::min(lines.size(), (p + 1) * kLinesPerPage);
    for (size_t i = p * kLinesPerPage; i < end; ++i) content += literal(lines[i]) + " Tj T*\n";
    content += "ET";
    w.stream(pageObject(p) + 1, content);
  }
  return w.finish(1, 4);
}

}  // namespace pvx::sandbox::pdf
