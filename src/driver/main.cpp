#include <iostream>

#include "index/skip_list.h"

int main() {
  RuleList srcRules, dstRules;
  CrtRandom draws;
  Skip_List skipList(srcRules, dstRules, draws, std::cout);
  std::cout << "start";
  return 0;
}
