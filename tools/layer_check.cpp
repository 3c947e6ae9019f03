// Linked with one layer's library whole and only the layers below it, so
// that a call from that layer back up to a layer above fails to link.
int main() { return 0; }
