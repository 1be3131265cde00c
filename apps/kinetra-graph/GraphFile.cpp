/*
 * Moves filter graphs between memory and graph files. One command renders a media file and stores
 * the resulting graph; the other restores a stored graph into a new one, prints it and, when
 * asked, plays it.
 */
#include <iostream>

#include "GraphTool.h"
#include "Kinetra/DSUtil/GraphFiles.h"

namespace kinetra::graphtool {

int Save(const std::string& file, const std::string& graphFile) {
  ComPtr<IGraphBuilder> graph = RenderMediaFile(file);
  Check(SaveGraphFile(graph.Get(), AbsolutePath(graphFile)), "cannot save the graph to '" + graphFile + "'");
  std::cout << "saved " << FiltersOf(graph.Get()).size() << " filters to " << graphFile << "\n";
  return 0;
}

int Load(const std::string& graphFile, bool play, const PlayOptions& options) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  Check(LoadGraphFile(graph.Get(), AbsolutePath(graphFile)), "cannot load the graph in '" + graphFile + "'");
  PrintGraph(graph.Get(), std::cout);
  if (!play) return 0;
  // Pushes the printed graph out before playback starts.
  std::cout << std::flush;
  return PlayGraph(graph.Get(), options);
}

}  // namespace kinetra::graphtool
