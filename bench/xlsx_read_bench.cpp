// Reading a large .xlsx workbook into its source record: a generated workbook of six sheets
// and about 57 MB of worksheet XML (numbers, shared strings, plain and shared formulas), read
// on one and on four worker threads. Reports the worksheet bytes read per second and the peak
// resident memory of each read.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "workbook/source.h"

namespace {

constexpr int kSheets = 6;
constexpr int kRows = 45000;

std::string sheet_xml(int sheet) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  out.reserve(static_cast<std::size_t>(kRows) * 120);
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    out += "<row r=\"" + n + "\" spans=\"1:4\">";
    out += "<c r=\"A" + n + "\"><v>" + std::to_string(r * 1.25 + sheet) + "</v></c>";
    out += "<c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(r % 50) + "</v></c>";
    if (r == 1) {
      out +=
          "<c r=\"C1\"><f t=\"shared\" ref=\"C1:C" + std::to_string(kRows) + "\" si=\"0\">A1*2+LEN(B1)</f><v>4</v></c>";
    } else {
      out += "<c r=\"C" + n + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(r * 2.5) + "</v></c>";
    }
    out += "<c r=\"D" + n + "\"><f>IF(A" + n + "&gt;100,SUM(A$1:A" + n + "),\"small\")</f><v>1</v></c>";
    out += "</row>";
  }
  return out + "</sheetData></worksheet>";
}

void add(zip_t* archive, const std::string& name, std::string content) {
  // libzip keeps the buffer until the archive is written and frees it then.
  char* buffer = static_cast<char*>(std::malloc(content.size()));
  std::memcpy(buffer, content.data(), content.size());
  zip_source_t* source = zip_source_buffer(archive, buffer, content.size(), 1);
  if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    throw std::runtime_error("cannot add " + name);
  }
}

// The generated workbook, written once per process; its total worksheet bytes.
struct Book {
  std::filesystem::path path;
  std::uint64_t sheet_bytes = 0;
};

const Book& book() {
  static const Book made = [] {
    Book b;
    b.path = std::filesystem::temp_directory_path() / ("vantrio-bench-" + std::to_string(::getpid()) + ".xlsx");
    int code = 0;
    zip_t* archive = zip_open(b.path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) throw std::runtime_error("cannot create the workbook");
    std::string workbook =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < 50; ++i) strings += "<si><t>label " + std::to_string(i) + "</t></si>";
    for (int s = 1; s <= kSheets; ++s) {
      const std::string n = std::to_string(s);
      workbook += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
      rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
      std::string xml = sheet_xml(s);
      b.sheet_bytes += xml.size();
      add(archive, "xl/worksheets/sheet" + n + ".xml", std::move(xml));
    }
    add(archive, "xl/workbook.xml", workbook + "</sheets></workbook>");
    add(archive, "xl/_rels/workbook.xml.rels", rels + "</Relationships>");
    add(archive, "xl/sharedStrings.xml", strings + "</sst>");
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write the workbook");
    std::atexit([] { std::filesystem::remove(book().path); });
    return b;
  }();
  return made;
}

// Peak resident memory since the last reset, in bytes (Linux: VmHWM, reset through
// /proc/self/clear_refs).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

void BM_ReadWorkbook(benchmark::State& state) {
  const Book& b = book();
  const unsigned workers = static_cast<unsigned>(state.range(0));
  double peak = 0;
  for (auto _ : state) {
    reset_peak();
    const auto start = std::chrono::steady_clock::now();
    auto source = workbook::source::from_file(b.path, {{}, {workers, xlsx::sheets::kParallelThreshold}});
    const auto end = std::chrono::steady_clock::now();
    if (!source) {
      state.SkipWithError(source.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(source->cells.size());
    peak = std::max(peak, peak_bytes());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.sheet_bytes));
  state.counters["sheet_MB"] = static_cast<double>(b.sheet_bytes) / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
}
BENCHMARK(BM_ReadWorkbook)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
