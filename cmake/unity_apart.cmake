# Sources compiled on their own under KYT_UNITY (see CMakeLists.txt): a name
# of theirs in an unnamed namespace, or a constant of a header they include,
# is also a neighbour's.
set(KYT_UNITY_APART
  frontend/graphs/graph3dplot.cpp
  frontend/graphs/graph3dprop.cpp
  frontend/graphs/graphview.cpp
  frontend/graphs/graphview3d.cpp
  frontend/graphs/recording3dctrl.cpp
  frontend/graphs/surface3dctrl.cpp
  frontend/graphs/tests/graph3d_test.cpp
  frontend/graphs/tests/graphframe_test.cpp
  frontend/graphs/tests/graphview_test.cpp
)
