# Sources compiled on their own under KYT_UNITY (see CMakeLists.txt): a name
# of theirs in an unnamed namespace, or a constant of a header they include,
# is also a neighbour's. None at present; a new clash is best renamed away
# (file-local names unique within each target, no file-scope using-directive
# whose names meet another's), this list being for one that cannot be.
set(KYT_UNITY_APART
)
