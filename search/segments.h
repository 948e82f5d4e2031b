// search/segments.h - a record searched only where given spans lie
// (--regions): the record is read through, but only the bytes of its spans,
// and the context a site in them needs, reach the engine.
//
// A span [start, end) becomes a segment of the record: the text from
// `longest - 1` bytes before its start (the context of a site that starts at
// the span's start, as a chunk's overlap gives it; the record's start
// bounds it) up to one byte past its end, scanned as a chunk whose own part
// begins at the span's start. So the segment finds every site of the whole
// record that ends after the span's start and no later than one byte past
// its end (an empty site at the span's end included), with the record's
// offsets, and no site twice: segments whose own parts would share an
// offset are joined. Every site lying wholly inside a span is among them;
// the others are not all, so the caller keeps only those inside one.
#ifndef ORTANIK_SEARCH_SEGMENTS_H
#define ORTANIK_SEARCH_SEGMENTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fasta/fasta.h"  // upper_case

// Part of a record: [start, end), 0-based.
struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// A stretch of a record scanned as one chunk: the text [from, to), whose
// sites are its own when they end after `own` (an empty site: at or after).
struct Segment {
  std::int64_t from = 0;
  std::int64_t own = 0;
  std::int64_t to = 0;
};

// The segments of `spans` (sorted by start, none overlapping) for sites of
// up to longest bytes: sorted, their own parts [own, to) disjoint.
inline std::vector<Segment> segments_of(const std::vector<Span>& spans, std::size_t longest) {
  const auto context = static_cast<std::int64_t>(longest > 0 ? longest - 1 : 0);
  std::vector<Segment> segments;
  for (const Span& span : spans) {
    if (!segments.empty() && span.start < segments.back().to) {
      segments.back().to = std::max(segments.back().to, span.end + 1);
      continue;
    }
    segments.push_back({std::max<std::int64_t>(0, span.start - context), span.start, span.end + 1});
  }
  return segments;
}

// Feeds a record's pieces, in order, to `scan(text, base, overlap)` (a
// route's chunk_keys) segment by segment, in parts of about `part_bytes`
// that overlap by longest - 1 bytes; memory holds one part, never the
// record or a whole segment.
class SegmentFeed {
 public:
  SegmentFeed(std::size_t longest, bool fold_case, std::size_t part_bytes)
      : context_(longest > 0 ? longest - 1 : 0), fold_case_(fold_case),
        part_bytes_(std::max<std::size_t>(part_bytes, 1)) {}

  // Starts a record searched in `segments` (segments_of's).
  void begin(std::vector<Segment> segments) {
    segments_ = std::move(segments);
    next_ = 0;
    at_ = 0;
    text_.clear();
    if (!segments_.empty()) start(segments_[0]);
  }

  // The record's next piece.
  template <typename Scan>
  void piece(std::string_view piece, const Scan& scan) {
    std::size_t used = 0;
    while (used < piece.size() && next_ < segments_.size()) {
      const Segment& segment = segments_[next_];
      const std::int64_t at = at_ + static_cast<std::int64_t>(used);
      const std::size_t left = piece.size() - used;
      if (at < segment.from) {  // outside every segment: skipped
        used += static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(left), segment.from - at));
        continue;
      }
      // Up to the segment's end, or to a part's size.
      const std::size_t room = part_bytes_ + context_ - text_.size();
      const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(std::min(left, room)), segment.to - at));
      const std::size_t old = text_.size();
      text_.append(piece.data() + used, take);
      if (fold_case_) upper_case(&text_[old], take);
      used += take;
      if (at + static_cast<std::int64_t>(take) == segment.to) {
        scan_text(scan);
        ++next_;
        if (next_ < segments_.size()) carry(segments_[next_]);
      } else if (text_.size() >= part_bytes_ + context_) {
        scan_text(scan);
        // The next part starts with this one's last longest - 1 bytes.
        const std::size_t keep = std::min(context_, text_.size());
        own_ = base_ + static_cast<std::int64_t>(text_.size());
        base_ += static_cast<std::int64_t>(text_.size() - keep);
        text_.erase(0, text_.size() - keep);
      }
    }
    at_ += static_cast<std::int64_t>(piece.size());
  }

  // The record has ended: the segment it ended in is scanned.
  template <typename Scan>
  void end(const Scan& scan) {
    if (next_ < segments_.size() && !text_.empty()) scan_text(scan);
    segments_.clear();
    text_.clear();
  }

 private:
  void start(const Segment& segment) {
    text_.clear();
    base_ = segment.from;
    own_ = segment.own;
  }
  // Moves on to `segment`, keeping the bytes of the text it shares.
  void carry(const Segment& segment) {
    const std::int64_t end = base_ + static_cast<std::int64_t>(text_.size());
    if (segment.from < end && segment.from >= base_) {
      text_.erase(0, static_cast<std::size_t>(segment.from - base_));
      base_ = segment.from;
      own_ = segment.own;
    } else {
      start(segment);
    }
  }
  template <typename Scan>
  void scan_text(const Scan& scan) {
    if (own_ >= base_ + static_cast<std::int64_t>(text_.size())) return;  // nothing of its own
    const std::int64_t overlap = std::max<std::int64_t>(0, own_ - base_);
    scan(std::string_view(text_), base_, static_cast<std::size_t>(overlap));
  }

  std::size_t context_;
  bool fold_case_;
  std::size_t part_bytes_;
  std::vector<Segment> segments_;
  std::size_t next_ = 0;   // the segment being read
  std::int64_t at_ = 0;    // record offset of the next piece
  std::string text_;       // the part read so far, from base_
  std::int64_t base_ = 0;  // record offset of text_[0]
  std::int64_t own_ = 0;   // sites ending after it are the part's own
};

#endif
