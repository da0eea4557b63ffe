// Archiving: the entries before an id moved out of the journal into
// FILE.journal.archive-N, one archiving at a time under the journal's lock,
// and safe at every instant. The move writes the archive as
// archive-N.partial and the shorter journal as moving-N, both synced with
// their folder; renaming the partial to archive-N is the instant the move
// happens, renaming moving-N over the journal finishes it. A move that a
// kill or a failure interrupted is finished (past that instant) or taken
// back (before it) by the next writer of the journal; until then every
// reader reads it as that instant says, so each entry is listed once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/base/range_lock.h"
#include "board/base/side_file.h"

namespace board {

struct ArchiveResult {
    std::string archive;
    uint64_t moved = 0, kept = 0;
};

// Moves the entries before the first with an id from `before` on into the
// next archive; the newest entry always stays, so the next id is found in
// the journal itself. Damaged lines move as they are, with their place.
// The archive and the shorter journal keep the journal's owner, group and
// mode. Throws JournalError (nothing moved) or SideFileError.
ArchiveResult archiveBefore(const SidePath &journal, uint64_t before, const LockPolicy &policy = {});

// The archives of the journal whose bytes are at `base`, oldest first.
std::vector<std::string> archivesOf(const std::string &base);
// The newest id in the newest archive, 0 when there is none.
uint64_t newestArchivedId(const std::string &base);

// With the journal's lock held: finishes or takes back an interrupted move
// (and removes what older boards' failed archivings left). True when it
// changed anything.
bool settleJournalMove(const std::string &base);
// The same from a reader: settled when this process may write the journal,
// else left for the next writer.
void settleIfLeft(const SidePath &where, const std::string &base, const LockPolicy &policy);
// The shorter journal of a move past its instant but not finished, which
// is then the journal; empty when there is none.
std::string committedMove(const std::string &base);

}  // namespace board
