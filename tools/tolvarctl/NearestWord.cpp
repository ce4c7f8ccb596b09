/*
 * Ranks known words by edit distance after folding case, treating a plural of a known word as an
 * exact hit. The suggestion keeps the known word's own spelling.
 */
#include "tools/tolvarctl/NearestWord.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char Char) { return std::tolower(Char); });
  return Text;
}

// Edits (insert, delete, replace, swap of neighbours) from one to the other.
size_t EditDistance(const std::string &From, const std::string &To) {
  std::vector<std::vector<size_t>> D(From.size() + 1, std::vector<size_t>(To.size() + 1));
  for (size_t I = 0; I <= From.size(); I++) {
    D[I][0] = I;
  }
  for (size_t J = 0; J <= To.size(); J++) {
    D[0][J] = J;
  }
  for (size_t I = 1; I <= From.size(); I++) {
    for (size_t J = 1; J <= To.size(); J++) {
      D[I][J] = std::min({D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + (From[I - 1] != To[J - 1])});
      // A swap of neighbours costs one edit instead of two replacements: "tilte" to "title" is 1.
      if (I > 1 && J > 1 && From[I - 1] == To[J - 2] && From[I - 2] == To[J - 1]) {
        D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
      }
    }
  }
  return D[From.size()][To.size()];
}

std::string Singular(const std::string &Word) {
  if (Word.size() > 3 && Word.compare(Word.size() - 3, 3, "ies") == 0) {
    return Word.substr(0, Word.size() - 3) + "y";
  }
  if (Word.size() > 1 && Word.back() == 's') {
    return Word.substr(0, Word.size() - 1);
  }
  return Word;
}

}  // namespace

std::string NearestWord(const std::string &Word, const std::vector<std::string> &Known) {
  const std::string Folded = Lower(Word);
  // Short words take one edit only: two would make "id" a near miss of "op".
  const size_t Limit = Folded.size() <= 4 ? 1 : 2;
  std::string Best;
  // Starting one past the limit means a candidate beyond it can never win.
  size_t BestDistance = Limit + 1;
  for (const std::string &Candidate : Known) {
    // An exact match ends the search with no suggestion, even if an earlier candidate was close.
    if (Candidate == Word) {
      return "";
    }
    const std::string Other = Lower(Candidate);
    const size_t Distance = Singular(Folded) == Other ? 0 : EditDistance(Folded, Other);
    // Strictly less, so the earliest of equally close words in Known is kept.
    if (Distance < BestDistance) {
      Best = Candidate;
      BestDistance = Distance;
    }
  }
  return Best;
}

std::string JoinWords(const std::vector<std::string> &Words) {
  std::string Text;
  for (const std::string &Word : Words) {
    Text += (Text.empty() ? "" : ", ") + Word;
  }
  return Text;
}
