// CountingSkipList: the index with the named operations and the shared move counter, for
// tests that follow one search or one insertion at a time.
//
// It is a Skip_List whose insertSrcIp ... insertProtocol and searchSrcIp ... searchProtocol
// forward to the list of their field and add every forward move (of each search, and of
// the search that starts each insertion) to one counter, accessCount, which only the test
// resets. The index itself counts nothing: its searches are const and return their moves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "index/skip_list.h"

namespace skipclass {

class CountingSkipList : public Skip_List {
 public:
  using Skip_List::insert;
  using Skip_List::search;
  using Skip_List::Skip_List;

  const Skip_Node* insert(Field f, std::uint32_t key, std::string name) {
    return Skip_List::insert(f, key, std::move(name), accessCount_);
  }
  const Skip_Node* insertSrcIp(std::uint32_t key, std::string name) {
    return insert(Field::SrcIp, key, std::move(name));
  }
  const Skip_Node* insertDstIp(std::uint32_t key, std::string name) {
    return insert(Field::DstIp, key, std::move(name));
  }
  const Skip_Node* insertSrcPort(std::uint32_t key, std::string name) {
    return insert(Field::SrcPort, key, std::move(name));
  }
  const Skip_Node* insertDstPort(std::uint32_t key, std::string name) {
    return insert(Field::DstPort, key, std::move(name));
  }
  const Skip_Node* insertProtocol(std::uint32_t key, std::string name) {
    return insert(Field::Protocol, key, std::move(name));
  }

  const Skip_Node* search(Field f, std::uint32_t key) {
    return Skip_List::search(f, key, accessCount_);
  }
  const Skip_Node* searchSrcIp(std::uint32_t key) { return search(Field::SrcIp, key); }
  const Skip_Node* searchDstIp(std::uint32_t key) { return search(Field::DstIp, key); }
  const Skip_Node* searchSrcPort(std::uint32_t key) { return search(Field::SrcPort, key); }
  const Skip_Node* searchDstPort(std::uint32_t key) { return search(Field::DstPort, key); }
  const Skip_Node* searchProtocol(std::uint32_t key) { return search(Field::Protocol, key); }

  // The lookup of the index, its moves added to accessCount as well.
  FieldHit lookup(Field f, std::uint32_t key, MatchMode mode) {
    const FieldHit hit = Skip_List::lookup(f, key, mode);
    accessCount_ += hit.moves;
    return hit;
  }

  // 1 + the number of consecutive head levels of list f, from level 0, that point at a
  // data node.
  int listLevel(Field f) const { return list(f).listLevel(list(f).head().forward()); }

  std::int32_t accessCount() const { return accessCount_; }
  void resetAccessCount() { accessCount_ = 0; }
  std::int32_t takeAccessCount() { return std::exchange(accessCount_, 0); }

 private:
  std::int32_t accessCount_ = 0;
};

}  // namespace skipclass
