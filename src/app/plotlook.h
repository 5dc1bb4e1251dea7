#pragma once

class QCustomPlot;
class QCPGraph;

// The plots draw themselves, out of the style sheet's reach: this gives them
// the application's dark palette (area ground, main and muted text, lines).
void applyPlotLook(QCustomPlot *plot);
// A graph drawn as a line (the series' colour) or as dots only.
void applyGraphLook(QCPGraph *graph, bool dots);
