// Writes the benchmark corpora: the same bytes on every machine and every run.
//
//   vesk_make_corpus <root> [--quick]
//
// Each corpus is a folder under <root> holding its files, project.hhp (FILES lines with '\',
// lines ended by CR LF, as a project written on Windows has them) and files.txt (the same
// files with '/', for the archivers). A corpus already written by this version with the same
// size is left alone; its stamp file says so.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Corpus::Finish writes the stamp and Current compares it whole: any difference in its text has
// the corpus written again.
constexpr char kStampName[] = ".corpus-stamp";
// Part of the stamp text. Raise it with any change to what the generators put out, or corpora
// already on disk stay in use with their old bytes.
constexpr int kGeneratorVersion = 1;
constexpr uint64_t kMiB = 1 << 20;

// splitmix64: one seed per corpus, so that corpora do not depend on one another.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The state only steps by an odd constant, so it passes through all 2^64 values before it
    // repeats. The lines below mix a copy and never feed it back.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint64_t Below(uint64_t n) { return Next() % n; }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) / static_cast<double>(1ull << 53); }
  // Roughly log-uniform in [low, high]: an octave at random, then a point inside it.
  uint64_t LogBetween(uint64_t low, uint64_t high) {
    // Counts the doublings that take `low` to `high` or past it: 500 to 40000 gives 7 (500, 1000
    // and so on to 32000). `low` must be above 0, since doubling 0 leads nowhere.
    uint64_t octaves = 0;
    for (uint64_t r = low; r < high; r *= 2) ++octaves;
    // With 7 octaves the shift is 0 to 6, so `from` is 500 to 32000. When `low` equals `high`
    // there are no octaves, and Below(1) stands in for Below(0), which would divide by zero.
    const uint64_t from = low << Below(octaves == 0 ? 1 : octaves);
    // Cuts the last octave at `high`: from 32000 it ends at 40000, not 64000. The + 1 below lets
    // both ends be drawn.
    const uint64_t to = std::min<uint64_t>(high, from * 2);
    return from + Below(to - from + 1);
  }

 private:
  uint64_t state_;
};

// Words of a made-up language, drawn with a skewed frequency as words of real text are.
class Words {
 public:
  // Keeps a reference to the caller's generator, which must outlive this object. Building the list
  // already draws from it, so making a Words changes whatever is drawn afterwards.
  explicit Words(Random& random) : random_(random) {
    static const char* const kSyllables[] = {
        "ka",  "ro",  "mi",  "ten", "sal", "or",  "ve", "lin", "da", "pu",  "res", "an",
        "tho", "gri", "el",  "mor", "si",  "qua", "ne", "bal", "tu", "fen", "is",  "wen",
        "cor", "la",  "dem", "ix",  "ho",  "ste", "un", "pra", "ly", "zen", "ma",  "tor"};
    // Follows the table, so adding a syllable changes the words and with them the bytes of the
    // corpora made from them.
    constexpr int kCount = sizeof kSyllables / sizeof kSyllables[0];
    for (int i = 0; i < 6000; ++i) {
      std::string word;
      // The first 200 words get 1 or 2 syllables and the rest 1 to 4. Pick favours the front of
      // the list, so the frequent words are the short ones. The same word may be listed twice.
      const int syllables = 1 + static_cast<int>(random_.Below(i < 200 ? 2 : 4));
      for (int s = 0; s < syllables; ++s) word += kSyllables[random_.Below(kCount)];
      words_.push_back(word);
    }
  }
  const std::string& Pick() {
    // Cubing pulls the draw to the front: u = 0.5 gives 0.125, word 750 of 6000, so half of the
    // picks fall in the first eighth of the list. Unit stays below 1, which keeps the index in
    // range.
    const double u = random_.Unit();
    return words_[static_cast<size_t>(u * u * u * static_cast<double>(words_.size()))];
  }
  void Sentence(std::string& out) {
    const int count = 4 + static_cast<int>(random_.Below(16));
    for (int i = 0; i < count; ++i) {
      // A copy, because Pick returns a reference into the list and the capital must not stay
      // there.
      std::string word = Pick();
      if (i == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      out += word;
      if (i + 1 == count) {
        out += random_.Below(8) == 0 ? "? " : ". ";
      } else {
        out += random_.Below(9) == 0 ? ", " : " ";
      }
    }
  }
  // Appends 2 to 8 sentences of 4 to 19 words each, then a blank line.
  void Paragraph(std::string& out) {
    const int count = 2 + static_cast<int>(random_.Below(7));
    for (int i = 0; i < count; ++i) Sentence(out);
    // A sentence ends with a blank. The last one is turned into the line end, and the second '\n'
    // makes the empty line between paragraphs.
    out.back() = '\n';
    out += '\n';
  }

 private:
  Random& random_;
  std::vector<std::string> words_;
};

// Reads errno, so it must be called straight after the call that failed. It ends the program, so
// callers carry on without an error path.
void Fail(const std::string& what) {
  std::fprintf(stderr, "vesk_make_corpus: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot create " + path);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    Fail("cannot write " + path);
  }
  // Buffered bytes may go to the disk only now, so a full disk can show itself here first.
  if (std::fclose(f) != 0) Fail("cannot write " + path);
}

// Collects the files of one corpus and writes its two lists.
class Corpus {
 public:
  // Starts from an empty folder. Files of a run with another size would otherwise stay beside the
  // new ones, and the old stamp would still be there while the corpus is half written.
  explicit Corpus(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // `name` uses '/'; the project gets it with '\'.
  void Add(const std::string& name, const std::string& bytes) {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
      const std::string dir = name.substr(0, slash);
      // Files come grouped by folder, so remembering the last one saves a call for each file: the
      // 200000 files of the full tiny corpus need only 200.
      if (dir != last_dir_) {
        std::filesystem::create_directories(folder_ + "/" + dir);
        last_dir_ = dir;
      }
    }
    WriteFile(folder_ + "/" + name, bytes);
    // The order of the calls to Add is the order of both lists.
    names_.push_back(name);
  }
  // Call it once, after the last Add. The first file added becomes the default topic.
  void Finish(bool progress, const std::string& stamp) {
    std::string project = "[OPTIONS]\r\nCompiled file=project.vesk\r\nDefault topic=";
    project += names_.empty() ? "index.htm" : Backslashed(names_.front());
    project += "\r\nDisplay compile progress=";
    project += progress ? "Yes" : "No";
    project += "\r\n\r\n[FILES]\r\n";
    std::string list;
    for (const std::string& name : names_) {
      project += Backslashed(name) + "\r\n";
      list += name + "\n";
    }
    WriteFile(folder_ + "/project.hhp", project);
    WriteFile(folder_ + "/files.txt", list);
    // Last on purpose: a run that stops earlier leaves no stamp, and the next run starts this
    // corpus afresh.
    WriteFile(folder_ + "/" + kStampName, stamp);
  }

 private:
  // Takes its argument by value, so the name kept for files.txt still has its '/'.
  static std::string Backslashed(std::string name) {
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  }

  std::string folder_;
  std::string last_dir_;
  std::vector<std::string> names_;
};

// `size` is a lower bound: whole pieces are added until it is reached, and the closing tags come
// on top. `index` picks the style sheet and script by remainder, so page 47 names site7.css and
// lib17.js.
std::string Html(Random& random, Words& words, uint64_t size, int index) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  words.Sentence(out);
  out += "</title>\n<link rel=\"stylesheet\" href=\"../css/site" + std::to_string(index % 20) +
         ".css\">\n<script src=\"../js/lib" + std::to_string(index % 30) +
         ".js\"></script>\n</head>\n<body>\n<div class=\"page\">\n";
  while (out.size() < size) {
    // Cases 2, 3 and 4 fall to the default, so about three pieces in five are paragraphs.
    switch (random.Below(5)) {
      case 0:
        out += "<h2 id=\"" + words.Pick() + "\">";
        words.Sentence(out);
        out += "</h2>\n";
        break;
      case 1:
        out += "<ul>\n";
        // `n` is drawn once, in the initializer; drawn in the condition it would change on every
        // turn.
        for (int i = 0, n = 2 + static_cast<int>(random.Below(5)); i < n; ++i) {
          out += "  <li><a href=\"page" + std::to_string(random.Below(5000)) + ".htm\">" +
                 words.Pick() + " " + words.Pick() + "</a></li>\n";
        }
        out += "</ul>\n";
        break;
      default:
        out += "<p class=\"" + words.Pick() + "\">";
        words.Paragraph(out);
        // Paragraph ends with two line ends; one goes, so that the closing tag stands on the very
        // next line.
        out.pop_back();
        out += "</p>\n";
    }
  }
  out += "</div>\n</body>\n</html>\n";
  return out;
}

// Adds whole rules of 2 to 6 declarations until `size` is reached, so the result can be somewhat
// longer.
std::string Css(Random& random, Words& words, uint64_t size) {
  static const char* const kProperties[] = {"color",     "margin",      "padding", "border-width",
                                            "font-size", "line-height", "width",   "height"};
  std::string out;
  while (out.size() < size) {
    out += "." + words.Pick() + "-" + words.Pick() + " {\n";
    for (int i = 0, n = 2 + static_cast<int>(random.Below(5)); i < n; ++i) {
      const char* property = kProperties[random.Below(8)];
      out += std::string("  ") + property + ": ";
      if (std::strcmp(property, "color") == 0) {
        // Just fits '#', six digits and the ending zero; drawing below 1 << 24 keeps the number to
        // six digits.
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(random.Below(1 << 24)));
        out += hex;
      } else {
        out += std::to_string(random.Below(40)) + "px";
      }
      out += ";\n";
    }
    out += "}\n\n";
  }
  return out;
}

// Whole functions again, so `size` may be passed by part of one.
std::string Js(Random& random, Words& words, uint64_t size) {
  std::string out = "'use strict';\n\n";
  while (out.size() < size) {
    const std::string name = words.Pick() + "_" + words.Pick();
    out += "function " + name + "(" + words.Pick() + ", options) {\n";
    out += "  var total = " + std::to_string(random.Below(1000)) + ";\n";
    out += "  for (var i = 0; i < options.length; i++) {\n";
    out += "    if (options[i] === '" + words.Pick() + "') { total += i; }\n  }\n";
    out += "  return total > " + std::to_string(random.Below(100)) + " ? '" + words.Pick() +
           "' : null;\n}\n\n";
  }
  return out;
}

// A few large text files, tens of MiB in the full run.
void MakeText(const std::string& folder, bool quick, const std::string& stamp) {
  Random random(1);
  Words words(random);
  Corpus corpus(folder);
  const uint64_t sizes[] = {24 * kMiB, 12 * kMiB, 8 * kMiB};
  int index = 0;
  for (uint64_t size : sizes) {
    // Changes only the loop's copy: the quick files are 6, 3 and 2 MiB.
    if (quick) size /= 4;
    std::string text;
    // Room for the last paragraph to run over: at most 8 sentences of 19 words of 12 letters and 2
    // signs, about 2.1 KB. The buffer need not grow in the loop.
    text.reserve(size + 4096);
    while (text.size() < size) words.Paragraph(text);
    // Cuts to the exact size, in the middle of a word if need be.
    text.resize(size);
    corpus.Add("docs/manual" + std::to_string(index++) + ".txt", text);
  }
  corpus.Finish(false, stamp);
}

// Thousands of small pages, style sheets and scripts in folders.
void MakeWeb(const std::string& folder, bool quick, const std::string& stamp) {
  Random random(2);
  Words words(random);
  Corpus corpus(folder);
  const int pages = quick ? 1000 : 5000;
  // The 20 here and the 30 below match the remainders Html takes.
  for (int i = 0; i < 20; ++i) {
    corpus.Add("css/site" + std::to_string(i) + ".css",
               Css(random, words, random.LogBetween(500, 40000)));
  }
  for (int i = 0; i < 30; ++i) {
    corpus.Add("js/lib" + std::to_string(i) + ".js",
               Js(random, words, random.LogBetween(500, 60000)));
  }
  for (int i = 0; i < pages; ++i) {
    char name[64];
    // A hundred pages to a folder: page 1234 is html/section12/page1234.htm.
    std::snprintf(name, sizeof name, "html/section%02d/page%04d.htm", i / 100, i);
    corpus.Add(name, Html(random, words, random.LogBetween(200, 48000), i));
  }
  corpus.Finish(true, stamp);
}

// Random bytes: deflate cannot shrink them, so every file is stored.
void MakeBinary(const std::string& folder, bool quick, const std::string& stamp) {
  Random random(3);
  Corpus corpus(folder);
  const uint64_t sizes[] = {4 * kMiB, 2 * kMiB, 1 * kMiB, 256 << 10, 16 << 10};
  int index = 0;
  for (uint64_t size : sizes) {
    // A quick run leaves out the 4 and 2 MiB files: 12 files of about 5 MiB in all, against 20 of
    // about 29 MiB.
    if (quick && size > kMiB) continue;
    for (int copy = 0; copy < 4; ++copy) {
      std::string bytes(size, '\0');
      for (size_t at = 0; at < size; at += 8) {
        const uint64_t v = random.Next();
        // The bound matters only for a size that is no multiple of 8, where a full copy would run
        // past the end.
        std::memcpy(&bytes[at], &v, std::min<size_t>(8, size - at));
      }
      corpus.Add("img/photo" + std::to_string(index++) + ".jpg", bytes);
    }
  }
  corpus.Finish(false, stamp);
}

// Files without content leave only the cost of handling each file. Nothing is drawn, so there is
// no generator; a thousand files go to each folder.
void MakeEmpty(const std::string& folder, bool quick, const std::string& stamp) {
  Corpus corpus(folder);
  const int count = quick ? 5000 : 20000;
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "e%02d/empty%05d.txt", i / 1000, i);
    corpus.Add(name, "");
  }
  corpus.Finish(false, stamp);
}

// Files of 1 to 120 bytes of text: most are stored, since deflate adds to so few bytes.
void MakeTiny(const std::string& folder, int count, uint64_t seed, const std::string& stamp) {
  Random random(seed);
  Words words(random);
  Corpus corpus(folder);
  for (int i = 0; i < count; ++i) {
    std::string text;
    const uint64_t size = 1 + random.Below(120);
    while (text.size() < size) {
      text += words.Pick();
      text += ' ';
    }
    // The loop adds whole words, so the text is cut back to the size drawn; a size of 1 leaves a
    // single letter.
    text.resize(size);
    char name[64];
    std::snprintf(name, sizeof name, "t%03d/f%06d.txt", i / 1000, i);
    corpus.Add(name, text);
  }
  corpus.Finish(true, stamp);
}

bool Current(const std::string& folder, const std::string& stamp) {
  std::ifstream in(folder + "/" + kStampName, std::ios::binary);
  // The extra parentheses make this a variable; without them it would be parsed as the declaration
  // of a function. A missing stamp reads as an empty string, which equals no stamp, so a new
  // folder counts as not current.
  std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return have == stamp;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--quick") != 0)) {
    std::fprintf(stderr, "usage: vesk_make_corpus <root> [--quick]\n");
    return 2;
  }
  const std::string root = argv[1];
  const bool quick = argc == 3;
  struct Maker {
    const char* name;
    void (*make)(const std::string&, bool, const std::string&);
  };
  // The lambdas capture nothing, so they convert to the plain function pointers of Maker; they
  // turn the quick flag into a file count.
  const Maker makers[] = {
      {"text", MakeText},
      {"web", MakeWeb},
      {"binary", MakeBinary},
      {"empty", MakeEmpty},
      // The same kind of file at a quarter of the count: the two show how time grows with it.
      {"tiny-quarter", [](const std::string& f, bool q,
                          const std::string& s) { MakeTiny(f, q ? 12500 : 50000, 4, s); }},
      {"tiny", [](const std::string& f, bool q,
                  const std::string& s) { MakeTiny(f, q ? 50000 : 200000, 5, s); }},
  };
  for (const Maker& maker : makers) {
    const std::string folder = root + "/" + maker.name;
    // Holds the size too, as in "version 1 quick", so going from a quick to a full run under the
    // same root writes the corpora again.
    const std::string stamp =
        "version " + std::to_string(kGeneratorVersion) + (quick ? " quick\n" : " full\n");
    if (Current(folder, stamp)) continue;
    std::printf("writing corpus %s\n", folder.c_str());
    // Shows the line before the long work starts, even when the output is a pipe and so buffered
    // in blocks.
    std::fflush(stdout);
    maker.make(folder, quick, stamp);
  }
  return 0;
}
