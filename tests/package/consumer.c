/* A host program: opens a BMP by name and prints its size. */
#include <bmpline/iff.h>
#include <stdio.h>

int main(int argc, char** argv) {
    IffImageDescription image = {0};
    if (argc != 2) {
        return 2;
    }
    const int16_t handle = IFFOPEN(argv[1], IFF_MODE_READ, &image);
    if (handle < 0) {
        return 1;
    }
    printf("%d x %d\n", image.width, image.height);
    return IFFCLOSE(handle) == IFF_OK ? 0 : 1;
}
