#include "Epub2Upgrade.h"

#include "XhtmlTokens.h"

namespace epubmerge {

using namespace xhtml;

namespace {

std::size_t FindNoCase(std::string_view text, std::string_view needle) {
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (StartsWithNoCase(text, i, needle)) return i;
    return std::string_view::npos;
}

bool IsContentTypeMeta(const StartTag& tag) {
    if (Lower(tag.name) != "meta") return false;
    const Attribute* equiv = tag.FindNoCase("http-equiv");
    return equiv && Lower(Trim(Decode(equiv->value))) == "content-type";
}

// The head is read with the whole-document upgrade's tokens; only the two
// changes epubcheck insists on are made, so the body that follows unread
// still matches it (a DOCTYPE with its own entities stays for that reason).
class HeadUpgrade {
  public:
    explicit HeadUpgrade(std::string_view head) : head_(head) {}

    UpgradedHead Run() {
        out_.text.reserve(head_.size());
        std::size_t i = 0;
        while (i < head_.size()) i = Token(i);
        return std::move(out_);
    }

  private:
    std::size_t Token(std::size_t at) {
        if (head_[at] != '<') {
            std::size_t end = head_.find('<', at);
            if (end == std::string_view::npos) end = head_.size();
            out_.text.append(head_.substr(at, end - at));
            return end;
        }
        if (const std::size_t end = SkipMarkup(head_, at)) {
            Markup(head_.substr(at, end - at));
            return end;
        }
        StartTag tag;
        const std::size_t end = ParseStartTag(head_, at, tag);
        if (end == std::string_view::npos || tag.name.empty()) {
            out_.text += '<';
            return at + 1;
        }
        rootSeen_ = true;
        if (IsContentTypeMeta(tag)) return RemoveMeta(tag, end);
        out_.text.append(head_.substr(at, end - at));
        return end;
    }

    // The DOCTYPE before the root becomes HTML's unless it declares entities.
    void Markup(std::string_view markup) {
        constexpr std::string_view kHtml = "<!DOCTYPE html>";
        const bool replace = !rootSeen_ && StartsWithNoCase(markup, 0, "<!DOCTYPE") &&
                             markup.back() == '>' && markup.find('[') == std::string_view::npos &&
                             markup != kHtml;
        out_.text.append(replace ? kHtml : markup);
        out_.changed = out_.changed || replace;
    }

    // <meta ...></meta>: the end tag goes with it, and so does its line.
    std::size_t RemoveMeta(const StartTag& tag, std::size_t end) {
        std::size_t next = end;
        if (!tag.selfClosing) {
            std::size_t i = end;
            while (i < head_.size() && IsSpace(head_[i])) ++i;
            if (StartsWithNoCase(head_, i, "</meta>")) next = i + 7;
        }
        DropIndentedLine(out_.text, head_.substr(next));
        out_.changed = true;
        return next;
    }

    std::string_view head_;
    UpgradedHead out_;
    bool rootSeen_ = false;
};

}  // namespace

std::size_t HeadLength(std::string_view document) {
    const std::size_t close = FindNoCase(document, "</head>");
    if (close != std::string_view::npos) return close + 7;
    const std::size_t body = FindNoCase(document, "<body");
    if (body != std::string_view::npos) return body;
    return document.size();
}

UpgradedHead UpgradeEpub2Head(std::string_view head) { return HeadUpgrade(head).Run(); }

}  // namespace epubmerge
