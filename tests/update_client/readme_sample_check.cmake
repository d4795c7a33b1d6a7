# Checks that the code block of the README's update client section is the sample that the test
# suite compiles: cmake -DREADME=... -DSAMPLE=... -P readme_sample_check.cmake
file(READ "${README}" readme)
file(READ "${SAMPLE}" sample)

string(FIND "${readme}" "## The update client library" section)
if(section EQUAL -1)
  message(FATAL_ERROR "README: no update client section")
endif()
string(SUBSTRING "${readme}" ${section} -1 readme)
string(FIND "${readme}" "```cpp\n" begin)
string(SUBSTRING "${readme}" ${begin} -1 readme)
string(LENGTH "```cpp\n" fence)
string(SUBSTRING "${readme}" ${fence} -1 readme)
string(FIND "${readme}" "```\n" end)
string(SUBSTRING "${readme}" 0 ${end} readme_block)

set(begin_marker "// README sample begins\n")
set(end_marker "// README sample ends\n")
string(FIND "${sample}" "${begin_marker}" begin)
string(FIND "${sample}" "${end_marker}" end)
if(begin EQUAL -1 OR end EQUAL -1)
  message(FATAL_ERROR "${SAMPLE}: no README sample markers")
endif()
string(LENGTH "${begin_marker}" marker)
math(EXPR begin "${begin} + ${marker}")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${sample}" ${begin} ${length} sample_block)

if(NOT readme_block STREQUAL sample_block)
  message(FATAL_ERROR "The README's update client sample differs from ${SAMPLE}:\n"
                      "--- README\n${readme_block}--- ${SAMPLE}\n${sample_block}")
endif()
