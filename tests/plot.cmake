# The plot layer, drawn in headless Dear ImGui frames.
kivo_add_test(test_plot
  SOURCES
    plot/plot_test.cpp
    plot/plotBand_test.cpp
    plot/plotTicks_test.cpp
  LIBS kivo_headless kivo_drawn_text)
