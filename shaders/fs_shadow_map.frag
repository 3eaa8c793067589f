#version 450 core
// Shadow casters write depth only.

void main() {}
