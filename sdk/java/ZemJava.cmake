# The JDK of the Java binding and its tests: openjdk 17 (another JDK may sit beside it), javac for
# Java 17, warnings as errors. Included by every folder that builds a jar.
if(NOT JAVA_HOME AND IS_DIRECTORY /usr/lib/jvm/java-17-openjdk-amd64)
  set(JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64)
endif()
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
include(UseJava)
set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -encoding UTF-8 -Xlint:all -Werror)
