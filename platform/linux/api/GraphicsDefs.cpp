#include <GraphicsDefs.h>

int32 BytesPerPixel(color_space space) {
    switch (space) {
        case B_RGB32:
            return 4;
        default:
            return 0;
    }
}
