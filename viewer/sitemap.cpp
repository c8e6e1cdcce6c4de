#include "viewer/sitemap.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <utility>

#include "format/code_page.h"

namespace vesk::viewer {

namespace {

// What Gumbo is given.
//
// Gumbo 0.10.1 cannot be handed a hostile file as it is. Its tree builder looks down its stack of
// open elements for most start tags, so nesting n elements deep costs n squared (8,000 nested
// <DIV>s take seconds, 100,000 take hours), and gumbo_destroy_output recurses once per level (a
// tree 40,000 deep overflows a stack of 1 MiB, a Windows thread's). Its tree also holds over a
// kilobyte for every item of a contents file, which makes a tree of 100,000 items slow to build
// in fresh memory.
//
// So the file is read once before Gumbo sees it, and Gumbo is given only the tags a sitemap is
// made of (UL, LI, OBJECT, PARAM), each exactly as written, in pieces of about kPieceBytes. Text,
// comments, declarations and other tags are left out: nothing is read from them, and generators
// write none that would move a list (a list inside a <DIV> that closes before the list does is
// read as if the <DIV> were not there). The reading finds tags and comments where Gumbo's
// tokenizer finds them, and OpenElements does what Gumbo's tree builder does with these four
// tags, so it knows Gumbo's stack of open elements at every tag. A tag that would open an element
// past kMaxOpenElements is left out (past there the lists are deeper than the tree keeps anyway),
// and a piece ends only where no OBJECT is open, the next one beginning with tags that open the
// same lists and items again. Each piece's tree is walked, and then dropped whole with its arena,
// never by gumbo_destroy_output.

// Room for kMaxSitemapDepth lists with their items and objects, and as much again for the
// lists of a loose file that opens some without an item.
constexpr size_t kMaxOpenElements = 4 * kMaxSitemapDepth;
// A piece's tree is a few megabytes: it stays in the cache while it is built and walked.
constexpr size_t kPieceBytes = 256u << 10;

enum class TagName { kList, kItem, kObject, kParam, kOther };

// The white space that ends a tag's name or an attribute; Gumbo reads a CR as a line feed.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

TagName ClassifyTag(std::string_view name) {
  if (EqualsIgnoreCase(name, "ul")) return TagName::kList;
  if (EqualsIgnoreCase(name, "li")) return TagName::kItem;
  if (EqualsIgnoreCase(name, "object")) return TagName::kObject;
  if (EqualsIgnoreCase(name, "param")) return TagName::kParam;
  return TagName::kOther;
}

// Just past the first '>' from `at`, or the end: where a doctype, a "<?...>" or a "<!...>" that
// is no comment ends.
size_t PastGreaterThan(std::string_view text, size_t at) {
  const size_t gt = text.find('>', at);
  return gt == std::string_view::npos ? text.size() : gt + 1;
}

// Where a comment ends, `at` just past its "<!--", by the states of Gumbo's tokenizer: "<!-->"
// and "<!--->" are whole comments, "--!>" ends one as "-->" does.
size_t PastComment(std::string_view text, size_t at) {
  enum { kStart, kStartDash, kBody, kEndDash, kEnd, kEndBang } state = kStart;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
      case kStart:
      case kStartDash:
        if (c == '>') return i + 1;
        state = c != '-' ? kBody : state == kStart ? kStartDash : kEnd;
        break;
      case kBody:
        if (c == '-') state = kEndDash;
        break;
      case kEndDash:
        state = c == '-' ? kEnd : kBody;
        break;
      case kEnd:
        if (c == '>') return i + 1;
        state = c == '!' ? kEndBang : c == '-' ? kEnd : kBody;
        break;
      case kEndBang:
        if (c == '>') return i + 1;
        state = c == '-' ? kEndDash : kBody;
        break;
    }
  }
  return text.size();
}

size_t PastTagName(std::string_view text, size_t at) {
  while (at < text.size() && !IsSpace(text[at]) && text[at] != '/' && text[at] != '>') ++at;
  return at;
}

// Just past the '>' that ends a tag, `at` just past its name, its attributes read as Gumbo's
// tokenizer reads them (a '>' inside a quoted value does not end the tag); npos when the text ends
// first, and Gumbo drops the tag.
size_t PastTag(std::string_view text, size_t at) {
  enum {
    kBeforeName,
    kName,
    kAfterName,
    kBeforeValue,
    kUnquoted,
    kAfterQuoted,
    kSlash
  } state = kBeforeName;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '>') return i + 1;  // in every state outside a quoted value
    switch (state) {
      case kBeforeName:
      case kAfterName:
        if (c == '/') {
          state = kSlash;
        } else if (c == '=' && state == kAfterName) {
          state = kBeforeValue;
        } else if (!IsSpace(c)) {
          state = kName;
        }
        break;
      case kName:
        state = IsSpace(c) ? kAfterName : c == '/' ? kSlash : c == '=' ? kBeforeValue : kName;
        break;
      case kBeforeValue:
        if (c == '"' || c == '\'') {
          const size_t close = text.find(c, i + 1);
          if (close == std::string_view::npos) return std::string_view::npos;
          i = close;
          state = kAfterQuoted;
        } else if (!IsSpace(c)) {
          state = kUnquoted;
        }
        break;
      case kUnquoted:
        if (IsSpace(c)) state = kBeforeName;
        break;
      case kAfterQuoted:
      case kSlash:
        // Anything else is read again as if before an attribute's name.
        state = c == '/' ? kSlash : IsSpace(c) ? kBeforeName : kName;
        break;
    }
  }
  return std::string_view::npos;
}

// Gumbo's stack of open elements, as far as the four tags of a sitemap move it (the html and
// body elements below it are left out): what its tree builder does "in body" with each of them,
// every one of which is a special element that bounds the searches. Start tags that would open
// an element past kMaxOpenElements are refused, and so are the end tags that would close them.
class OpenElements {
 public:
  // Whether Gumbo is to see the tag; when it is, the stack is now what Gumbo's will be.
  bool Accept(TagName name, bool closing) { return closing ? AcceptEnd(name) : AcceptStart(name); }
  bool HoldsObject() const { return objects_ > 0; }
  size_t size() const { return stack_.size(); }
  // The tags that open the lists and items of the stack again, when it holds no object.
  std::string Reopening() const {
    std::string tags;
    for (TagName name : stack_) tags += name == TagName::kList ? "<ul>" : "<li>";
    return tags;
  }

 private:
  bool AcceptStart(TagName name) {
    switch (name) {
      case TagName::kList:  // room for one of its items and that item's object
        return Push(name, 3, &refused_lists_);
      case TagName::kItem: {  // an item ends the one open right above, if any
        const bool ends_item = !stack_.empty() && stack_.back() == TagName::kItem;
        if (stack_.size() - ends_item + 2 > kMaxOpenElements) return false;
        if (ends_item) stack_.pop_back();
        stack_.push_back(name);
        return true;
      }
      case TagName::kObject:
        if (!Push(name, 1, &refused_objects_)) return false;
        ++objects_;
        return true;
      default:  // a PARAM is void, and is read only as an object's child
        return !stack_.empty() && stack_.back() == TagName::kObject;
    }
  }
  bool AcceptEnd(TagName name) {
    switch (name) {
      case TagName::kList:  // not past an object
        return Refused(&refused_lists_) ? false : PopThrough(name, TagName::kObject, name);
      case TagName::kItem:  // not past a list or an object
        return PopThrough(name, TagName::kList, TagName::kObject);
      case TagName::kObject:
        return Refused(&refused_objects_) ? false : PopThrough(name, name, name);
      default:
        return false;
    }
  }
  bool Push(TagName name, size_t room, size_t* refused) {
    if (stack_.size() + room > kMaxOpenElements) {
      ++*refused;
      return false;
    }
    stack_.push_back(name);
    return true;
  }
  // An end tag closes the element it names most recently opened, and what is open above it,
  // unless `stop` or `stop_too` comes first; otherwise Gumbo ignores it.
  bool PopThrough(TagName name, TagName stop, TagName stop_too) {
    for (size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i] == name) {
        objects_ -= std::count(stack_.begin() + i, stack_.end(), TagName::kObject);
        stack_.resize(i);
        return true;
      }
      if (stack_[i] == stop || stack_[i] == stop_too) return false;
    }
    return false;
  }
  // The end tag of an element refused before: refused too.
  static bool Refused(size_t* count) {
    if (*count == 0) return false;
    --*count;
    return true;
  }

  std::vector<TagName> stack_;
  size_t objects_ = 0;  // on the stack
  size_t refused_lists_ = 0;
  size_t refused_objects_ = 0;
};

struct Piece {
  std::string html;      // the tags Gumbo reads
  size_t reopened = 0;   // elements at its start that go on from the piece before
  size_t left_open = 0;  // elements open at its end that the next piece goes on with
};

// Cuts a UTF-8 sitemap into pieces of its tags.
class TagReader {
 public:
  explicit TagReader(std::string_view text) : text_(text) {}

  bool Next(Piece* piece) {
    if (done_) return false;
    piece->html = open_.Reopening();
    piece->reopened = open_.size();
    const size_t first = piece->html.size();
    for (;;) {
      const size_t lt = text_.find('<', at_);
      if (lt == std::string_view::npos) {
        done_ = true;
        break;
      }
      Tag tag;
      if (!ReadTag(lt, &tag)) continue;
      if (piece->html.size() - first >= kPieceBytes && !open_.HoldsObject()) {
        at_ = lt;  // the tag begins the next piece
        break;
      }
      if (open_.Accept(tag.name, tag.closing)) piece->html.append(text_, lt, at_ - lt);
    }
    piece->left_open = open_.size();
    return true;
  }

 private:
  struct Tag {
    TagName name;
    bool closing;
  };

  // Reads what begins at the '<' at `lt` and moves past it; true for a tag of a sitemap.
  bool ReadTag(size_t lt, Tag* tag) {
    const size_t size = text_.size();
    at_ = lt + 1;  // unless it begins markup, the '<' is text
    if (at_ >= size) return false;
    const char c = text_[at_];
    if (c == '!') {
      at_ = text_.compare(lt + 2, 2, "--") == 0 ? PastComment(text_, lt + 4)
                                                : PastGreaterThan(text_, lt + 2);
      return false;
    }
    if (c == '?') {
      at_ = PastGreaterThan(text_, at_);
      return false;
    }
    tag->closing = c == '/';
    const size_t name = at_ + tag->closing;
    if (name >= size) return false;  // "</" at the end is text
    if (!IsAsciiLetter(text_[name])) {
      // "</>" is nothing, "</" and anything else a comment; "<" and anything else is text.
      if (tag->closing) at_ = text_[name] == '>' ? name + 1 : PastGreaterThan(text_, name);
      return false;
    }
    const size_t name_end = PastTagName(text_, name);
    const size_t end = PastTag(text_, name_end);
    if (end == std::string_view::npos) {
      at_ = size;
      return false;
    }
    at_ = end;
    tag->name = ClassifyTag(text_.substr(name, name_end - name));
    return tag->name != TagName::kOther;
  }

  std::string_view text_;
  size_t at_ = 0;
  bool done_ = false;
  OpenElements open_;
};

// Gumbo's memory for one piece: taken in large chunks and given back only all at once, when the
// next piece starts (Gumbo's own frees are ignored). Gumbo cannot be told that an allocation
// failed, so running out of memory ends the program, as it does in any allocation.
class GumboArena {
 public:
  GumboArena() = default;
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;
  ~GumboArena() {
    for (char* chunk : chunks_) std::free(chunk);
    for (char* block : large_) std::free(block);
  }

  void Reset() {
    chunk_ = 0;
    used_ = 0;
    for (char* block : large_) std::free(block);
    large_.clear();
  }
  static void* Allocate(void* arena, size_t size) {
    return static_cast<GumboArena*>(arena)->Take(size);
  }
  static void Free(void*, void*) {}

 private:
  static constexpr size_t kChunk = 1u << 20;
  static constexpr size_t kAlign = alignof(std::max_align_t);

  static char* Fresh(size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) std::abort();
    return block;
  }
  void* Take(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > kChunk / 4) return large_.emplace_back(Fresh(size));
    if (chunk_ < chunks_.size() && used_ + size > kChunk) {
      ++chunk_;
      used_ = 0;
    }
    if (chunk_ == chunks_.size()) chunks_.push_back(Fresh(kChunk));
    void* block = chunks_[chunk_] + used_;
    used_ += size;
    return block;
  }

  std::vector<char*> chunks_;
  size_t chunk_ = 0;  // the chunk being filled
  size_t used_ = 0;   // of it
  std::vector<char*> large_;
};

bool IsElement(const GumboNode* node, GumboTag tag) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

// The first or last element among `node`'s children, or null.
const GumboNode* EndChild(const GumboNode* node, bool last) {
  const GumboVector& children = node->v.element.children;
  for (size_t i = 0; i < children.length; ++i) {
    const auto* child =
        static_cast<const GumboNode*>(children.data[last ? children.length - 1 - i : i]);
    if (child->type == GUMBO_NODE_ELEMENT) return child;
  }
  return nullptr;
}

// The `count` elements from `body` down by first or last children: those that a piece reopens
// at its start, those it leaves open at its end.
std::vector<const GumboNode*> Spine(const GumboNode* body, size_t count, bool last) {
  std::vector<const GumboNode*> spine;
  for (const GumboNode* node = body; spine.size() < count;) {
    node = EndChild(node, last);
    if (node == nullptr) break;
    spine.push_back(node);
  }
  return spine;
}

std::string_view Attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  return attribute == nullptr ? std::string_view() : attribute->value;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A list being walked: the level of its items, and whether one of them came yet (a list opened
// inside it holds that item's children).
struct ListFrame {
  size_t level;
  bool has_item;
};

using ItemSink = std::function<void(const GumboElement& object, size_t level)>;

// Walks one piece's tree without recursion, handing each item (an OBJECT of type text/sitemap)
// to `sink` with its level. `lists` goes on from piece to piece: the lists a piece reopens are
// already there, those it leaves open stay.
class PieceWalker {
 public:
  PieceWalker(std::vector<ListFrame>* lists, size_t* items, const ItemSink& sink)
      : lists_(lists), items_(items), sink_(sink) {}

  void Walk(const GumboNode* body, const Piece& piece) {
    reopened_ = Spine(body, piece.reopened, false);
    left_open_ = Spine(body, piece.left_open, true);
    struct Step {
      const GumboNode* node;
      size_t next;  // child
    };
    std::vector<Step> path{{body, 0}};
    while (!path.empty() && *items_ < kMaxSitemapItems) {
      const size_t depth = path.size() - 1;  // of path.back() below the body
      Step& step = path.back();
      const GumboVector& children = step.node->v.element.children;
      if (step.next == children.length) {
        Leave(step.node, depth);
        path.pop_back();
        continue;
      }
      const auto* child = static_cast<const GumboNode*>(children.data[step.next++]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      Enter(child, depth + 1);
      path.push_back({child, 0});
    }
  }

 private:
  static bool At(const std::vector<const GumboNode*>& spine, const GumboNode* node, size_t depth) {
    return depth >= 1 && depth <= spine.size() && spine[depth - 1] == node;
  }
  void Enter(const GumboNode* node, size_t depth) {
    if (IsElement(node, GUMBO_TAG_UL) && !At(reopened_, node, depth)) {
      const ListFrame& outer = lists_->back();
      const size_t level =
          outer.has_item ? std::min(outer.level + 1, kMaxSitemapDepth - 1) : outer.level;
      lists_->push_back({level, false});
    } else if (IsElement(node, GUMBO_TAG_OBJECT) &&
               EqualsIgnoreCase(TrimSpace(Attribute(node->v.element, "type")), "text/sitemap")) {
      sink_(node->v.element, lists_->back().level);
      ++*items_;
      // Items outside any list are at the top and take no list as their children.
      if (lists_->size() > 1) lists_->back().has_item = true;
    }
  }
  void Leave(const GumboNode* node, size_t depth) {
    if (IsElement(node, GUMBO_TAG_UL) && !At(left_open_, node, depth) && lists_->size() > 1) {
      lists_->pop_back();
    }
  }

  std::vector<ListFrame>* lists_;
  size_t* items_;
  const ItemSink& sink_;
  std::vector<const GumboNode*> reopened_;
  std::vector<const GumboNode*> left_open_;
};

const GumboNode* FindBody(const GumboOutput* output) {
  const GumboVector& children = output->root->v.element.children;
  for (size_t i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (IsElement(child, GUMBO_TAG_BODY)) return child;
  }
  return nullptr;
}

// Hands every item of the sitemap `utf8` to `sink`, in file order, up to kMaxSitemapItems.
void ForEachItem(std::string_view utf8, const ItemSink& sink) {
  GumboArena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &GumboArena::Allocate;
  options.deallocator = &GumboArena::Free;
  options.userdata = &arena;
  options.max_errors = 0;  // nobody reads them
  TagReader reader(utf8);
  std::vector<ListFrame> lists{{0, false}};  // the top, outside any list
  size_t items = 0;
  PieceWalker walker(&lists, &items, sink);
  Piece piece;
  while (items < kMaxSitemapItems && reader.Next(&piece)) {
    arena.Reset();
    const GumboOutput* output =
        gumbo_parse_with_options(&options, piece.html.data(), piece.html.size());
    const GumboNode* body = FindBody(output);
    if (body != nullptr) walker.Walk(body, piece);
  }
}

// Checks the size and gives the text in UTF-8: `bytes` themselves, or their conversion, kept in
// `converted`.
bool ReadSitemapText(std::string_view bytes, std::string_view* utf8, std::string* converted,
                     std::string* err) {
  if (bytes.size() > kMaxSitemapBytes) {
    *err = "the file is " + std::to_string(bytes.size()) + " bytes, more than the " +
           std::to_string(kMaxSitemapBytes) + " a contents or index file may have";
    return false;
  }
  if (IsValidUtf8(bytes)) {
    *utf8 = bytes;
  } else {
    *converted = Windows1252ToUtf8(bytes);
    *utf8 = *converted;
  }
  return true;
}

struct Param {
  std::string_view name;
  std::string_view value;
};

// The object's PARAMs, in order.
std::vector<Param> ReadParams(const GumboElement& object) {
  std::vector<Param> params;
  for (size_t i = 0; i < object.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(object.children.data[i]);
    if (!IsElement(child, GUMBO_TAG_PARAM)) continue;
    const GumboAttribute* name = gumbo_get_attribute(&child->v.element.attributes, "name");
    const GumboAttribute* value = gumbo_get_attribute(&child->v.element.attributes, "value");
    if (name != nullptr && value != nullptr) params.push_back({name->value, value->value});
  }
  return params;
}

// The first value of the PARAM named `name`, and whether there is one.
bool FirstParam(const std::vector<Param>& params, std::string_view name, std::string_view* value) {
  for (const Param& param : params) {
    if (EqualsIgnoreCase(param.name, name)) {
      *value = param.value;
      return true;
    }
  }
  return false;
}

ContentsNode ReadContentsNode(const GumboElement& object, std::string_view folder) {
  const std::vector<Param> params = ReadParams(object);
  ContentsNode node;
  std::string_view value;
  if (FirstParam(params, "Name", &value)) node.name = value;
  if (FirstParam(params, "Local", &value)) node.local = ResolveLocal(value, folder);
  return node;
}

// A keyword is its Keyword PARAM (Sphinx) or else its first Name (Doxygen and the classic form).
// Each Local is a topic, named by the Name just before it that no Local took yet (the classic
// "Name, Local, Name, Local" of a keyword with several topics), else by the keyword.
IndexKeyword ReadIndexKeyword(const GumboElement& object, size_t depth, std::string_view folder) {
  const std::vector<Param> params = ReadParams(object);
  IndexKeyword keyword;
  keyword.depth = depth;
  std::string_view value;
  const bool named_keyword = FirstParam(params, "Keyword", &value);
  if (named_keyword || FirstParam(params, "Name", &value)) keyword.keyword = value;
  bool keyword_taken = named_keyword;
  const Param* pending_name = nullptr;
  for (const Param& param : params) {
    if (EqualsIgnoreCase(param.name, "Name")) {
      if (keyword_taken) pending_name = &param;
      keyword_taken = true;
    } else if (EqualsIgnoreCase(param.name, "Local")) {
      std::string local = ResolveLocal(param.value, folder);
      if (!local.empty()) {  // a topic outside the package cannot be shown
        keyword.locals.push_back(std::move(local));
        keyword.names.emplace_back(pending_name != nullptr ? pending_name->value
                                                           : std::string_view(keyword.keyword));
      }
      pending_name = nullptr;
    } else if (EqualsIgnoreCase(param.name, "See Also") && param.value != keyword.keyword) {
      // Sphinx gives a keyword without topics a See Also of its own name, which leads nowhere.
      keyword.see_also.emplace_back(param.value);
    }
  }
  return keyword;
}

// Builds the tree from items and their levels: an item one level below the one before is its
// first child; every level is the one of a list already open.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::vector<ContentsNode>* top) : open_{top} {}
  void Add(ContentsNode node, size_t level) {
    open_.resize(std::min(level, open_.size() - 1) + 1);
    open_.back()->push_back(std::move(node));
    open_.push_back(&open_.back()->back().children);
  }

 private:
  // The children of the last item at each level; appending at one level makes the pointers
  // below it stale, and they are dropped with it.
  std::vector<std::vector<ContentsNode>*> open_;
};

// Whether `path` is absolute: a leading separator, or a ':' before the first one (a scheme
// such as "http:" or "mk:", or a drive such as "C:").
bool IsAbsolute(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return true;
  const size_t colon = path.find(':');
  return colon != std::string_view::npos && colon < path.find_first_of("/\\");
}

// "." and "..", and what a browser reads as them: a Local is also used as a URL.
int DotCount(std::string_view segment) {
  int dots = 0;
  while (!segment.empty()) {
    if (segment.front() == '.') {
      segment.remove_prefix(1);
    } else if (segment.size() >= 3 && EqualsIgnoreCase(segment.substr(0, 3), "%2e")) {
      segment.remove_prefix(3);
    } else {
      return 0;
    }
    if (++dots > 2) return 0;
  }
  return dots;
}

// Whether the last segment of `path` names a file: not empty (a trailing separator), not a dot.
bool NamesFile(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return !last.empty() && DotCount(last) == 0;
}

// Adds the segments of `path` ('/' or '\' between them) to `segments`, resolving "." and "..";
// false when a ".." climbs above the first.
bool AddSegments(std::string_view path, std::vector<std::string_view>* segments) {
  while (!path.empty()) {
    const size_t cut = std::min(path.find_first_of("/\\"), path.size());
    const std::string_view segment = path.substr(0, cut);
    path.remove_prefix(std::min(cut + 1, path.size()));
    const int dots = DotCount(segment);
    if (dots == 2) {
      if (segments->empty()) return false;
      segments->pop_back();
    } else if (!segment.empty() && dots == 0) {
      segments->push_back(segment);
    }
  }
  return true;
}

}  // namespace

bool ParseContents(std::string_view bytes, std::string_view folder,
                   std::vector<ContentsNode>* contents, std::string* err) {
  contents->clear();
  std::string_view utf8;
  std::string converted;
  if (!ReadSitemapText(bytes, &utf8, &converted, err)) return false;
  TreeBuilder tree(contents);
  ForEachItem(utf8, [&](const GumboElement& object, size_t level) {
    tree.Add(ReadContentsNode(object, folder), level);
  });
  return true;
}

bool ParseIndex(std::string_view bytes, std::string_view folder, std::vector<IndexKeyword>* index,
                std::string* err) {
  index->clear();
  std::string_view utf8;
  std::string converted;
  if (!ReadSitemapText(bytes, &utf8, &converted, err)) return false;
  ForEachItem(utf8, [&](const GumboElement& object, size_t level) {
    index->push_back(ReadIndexKeyword(object, level, folder));
  });
  return true;
}

std::string ResolveLocal(std::string_view local, std::string_view folder) {
  local = TrimSpace(local);
  const size_t hash = std::min(local.find('#'), local.size());
  const std::string_view fragment = local.substr(std::min(hash + 1, local.size()));
  // A query names no entry: the package's entries are files. The name ends where its spaces
  // do, as the whole Local does, so that what this gives resolves to itself.
  const std::string_view path = TrimSpace(local.substr(0, std::min(local.find('?'), hash)));
  if (IsAbsolute(path)) return {};
  std::vector<std::string_view> segments;
  if (!NamesFile(path) || !AddSegments(folder, &segments) || !AddSegments(path, &segments)) {
    return {};
  }
  // Once resolved, "a/../b:c.htm" would be read as a scheme and "./ b.htm" would lose its space.
  if (segments.front().find(':') != std::string_view::npos || IsSpace(segments.front().front())) {
    return {};
  }
  std::string resolved;
  for (std::string_view segment : segments) {
    if (!resolved.empty()) resolved += '/';
    resolved += segment;
  }
  if (!fragment.empty()) (resolved += '#') += fragment;
  return resolved;
}

}  // namespace vesk::viewer
