// Graph files: a graph saved as a compound file whose stream "ActiveMovieGraph" holds the
// graph's own persisted state (IPersistStream of the graph manager), and loaded back.
//
// Threads: any thread that may call the graph; no state is kept.
#pragma once

#include <string>

#include "dshow/Strmif.h"

// Saves the graph into fileName. The file is written under a temporary name beside it and
// renamed over fileName only once the graph's Save and the file's Commit succeeded, so a
// failed save leaves an existing file as it was and leaves no file behind. The first
// failing step's code is returned (that of the IPersistStream query for a graph without
// it); the graph's dirty flag is cleared by a successful Save.
HRESULT SaveGraphFile(IGraphBuilder* graph, const std::u16string& fileName);

// Loads the graph saved in fileName into graph. A file that is not a compound file gives
// E_FAIL, a file that cannot be read its open error (STG_E_FILENOTFOUND for a missing
// file); a compound file without the stream STG_E_FILENOTFOUND; damaged contents the
// graph's load code (VFW_E_INVALID_FILE_FORMAT, VFW_E_FILE_TOO_SHORT,
// VFW_E_CORRUPT_GRAPH_FILE ...). A failed load leaves the graph as it was.
HRESULT LoadGraphFile(IGraphBuilder* graph, const std::u16string& fileName);
