#pragma once
// Project rows: the fixed column list through which every query that returns
// whole projects reads them, and the row decoder.
#include <string_view>

#include "base/result.h"
#include "store/db.h"
#include "store/projects/project.h"

namespace tvn::store {

// The 19 columns of a whole project, unqualified, for "SELECT <list> FROM projects".
extern const std::string_view projectColumns;
extern const int kProjectColumnCount;

// Decodes one row that starts with projectColumns; further columns of the row
// are left to the caller (column kProjectColumnCount onwards). Damaged JSON
// texts read as the defaults and never fail.
Project scanProject(const Stmt& row);

// project.nameTaken for a clash of project names, err unchanged otherwise.
apierr::Error uniqueErr(const apierr::Error& err);

}  // namespace tvn::store
