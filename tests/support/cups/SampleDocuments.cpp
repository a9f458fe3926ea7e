// Writing the sample PDF documents of the page-count tests.
#include "SampleDocuments.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace samples {
namespace {

// A classic table entry is exactly 20 bytes, which is why a space stands before the newline:
// readers find entry n by multiplying. Offset 9 becomes "0000000009 00000 n ".
std::string XrefLine(std::size_t offset) {
  char line[32];
  std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
  return line;
}

// Compresses head followed by spaces, one mebibyte at a time, so the inflated text is never in
// memory as a whole. The padding is rounded up to whole mebibytes: 1 adds 1,048,576 spaces, 0 adds
// none.
std::string Deflated(const std::string& head, long long padding) {
  Pl_Buffer collected("deflated");
  Pl_Flate deflate("deflate", &collected, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  const std::string spaces(1 << 20, ' ');
  for (long long written = 0; written < padding; written += static_cast<long long>(spaces.size())) {
    deflate.write(reinterpret_cast<const unsigned char*>(spaces.data()), spaces.size());
  }
  // Flushes what the compressor still holds; the buffer can be taken only after this.
  deflate.finish();
  std::unique_ptr<Buffer> buffer(collected.getBuffer());
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Appends the lowest bytes of value, most significant first, and drops higher bits: 258 in four
// bytes is 00 00 01 02.
void AppendBigEndian(std::string& out, unsigned long long value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string PdfOf(int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper document(pdf);
  for (int i = 0; i < pages; ++i) {
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
    document.addPage(page, false);
  }
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Runs gs through the shell in a temporary folder of its own. For 3 pages the program is "3 {
// showpage } repeat"; the single quotes keep the shell away from the braces.
std::string GhostscriptPdfOf(int pages) {
  char folder[] = "/tmp/pqv-gs-sample-XXXXXX";
  if (mkdtemp(folder) == nullptr) return {};
  const std::string pdf = std::string(folder) + "/sample.pdf";
  const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=" + pdf + " -c '" +
                              std::to_string(pages) + " { showpage } repeat' >/dev/null 2>&1";
  std::string written;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(pdf, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // Runs after a failed gs too, and before rmdir, which removes only an empty folder.
  std::remove(pdf.c_str());
  rmdir(folder);
  return written;
}

// An object's number is its position plus one, and its offset is noted just before it is appended.
// References inside the objects must follow that numbering.
std::string HandWrittenPdf(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table has one entry more than there are objects, because entry 0 heads the free list: two
  // objects give "0 3".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) pdf += XrefLine(offset);
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string DeepPageTree(int depth) {
  // Object 2 is the root of the page tree, objects 3 .. depth+1 nest inside it, the page comes last.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  // Each node's only kid is the next object number, so the order of insertion matters. Depth 2
  // makes nodes 2 and 3 and puts the page in object 4.
  for (int node = 2; node <= depth + 1; ++node) {
    objects.push_back("<< /Type /Pages /Kids [" + std::to_string(node + 1) + " 0 R] /Count 1 >>");
  }
  objects.push_back("<< /Type /Page /MediaBox [0 0 612 792] >>");
  return HandWrittenPdf(objects);
}

// The file keeps three objects whatever the count; each listing adds the six bytes of "3 0 R ",
// and /Count agrees with the list.
std::string OnePageListedRepeatedly(int times) {
  std::string kids;
  kids.reserve(static_cast<std::size_t>(times) * 6);
  for (int i = 0; i < times; ++i) kids += "3 0 R ";
  return HandWrittenPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(times) + " >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
}

std::string PageInInflatingObjectStream(long long inflatedBytes) {
  // Objects 1 and 2 are plain, page 3 lives in object stream 4, and a cross-reference stream (object 5)
  // says so: a reader must inflate the whole object stream to find the page.
  std::string pdf = "%PDF-1.5\n";
  std::vector<std::size_t> offsets;
  offsets.push_back(pdf.size());
  pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  offsets.push_back(pdf.size());
  pdf += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
  // Object number and offset of the only object in the stream. The offset counts from /First, here
  // 4, the length of this line.
  const std::string header = "3 0\n";
  const std::string stream =
      Deflated(header + "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\n", inflatedBytes);
  // This third offset belongs to object 4; page 3 has no offset of its own.
  offsets.push_back(pdf.size());
  pdf += "4 0 obj\n<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
         std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream\nendobj\n";
  const std::size_t xref = pdf.size();
  std::string entries;
  // One row of seven bytes, matching /W [1 4 2]. The six rows, 42 bytes, must follow in object
  // order from 0 to 5.
  const auto entry = [&entries](unsigned long long type, unsigned long long field, unsigned long long second) {
    AppendBigEndian(entries, type, 1);
    AppendBigEndian(entries, field, 4);
    AppendBigEndian(entries, second, 2);
  };
  entry(0, 0, 65535);
  entry(1, offsets[0], 0);
  entry(1, offsets[1], 0);
  entry(2, 4, 0);  // object stream 4, its first object
  entry(1, offsets[2], 0);
  entry(1, xref, 0);
  pdf += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(entries.size()) +
         " >>\nstream\n" + entries + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string DosEps(const std::string& postscript) {
  std::string header = "\xC5\xD0\xD3\xC6";
  // Header fields are four bytes, least significant first. Four bytes of signature, six such words
  // and two closing bytes make the 30 that the offsets count on.
  const auto word = [&header](std::size_t value) {
    for (int i = 0; i < 4; ++i) header += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  static const char kPreview[] = "II*\0\xFF\xFE binary preview \x01\x02\x03";
  // The length is given explicitly because the preview contains a zero byte, at which a plain C
  // string would end.
  const std::string preview(kPreview, sizeof(kPreview) - 1);
  word(30);  // the PostScript section follows the 30-byte header
  word(postscript.size());
  word(0);  // no WMF preview
  word(0);
  word(30 + postscript.size());
  word(preview.size());
  header += "\xFF\xFF";
  return header + postscript + preview;
}

// Only the first number of each comment counts up; the second stays 1. Twenty bytes a page leave
// room for page numbers of nine digits.
std::string PageComments(int pages) {
  std::string document = "%!PS-Adobe-3.0\n%%EndComments\n";
  document.reserve(document.size() + static_cast<std::size_t>(pages) * 20);
  for (int page = 1; page <= pages; ++page) document += "%%Page: " + std::to_string(page) + " 1\n";
  return document;
}

}  // namespace samples
