// Puts the stream's region parts together into frames. With "regions" asked, each part is a
// JPEG of one rectangle of the picture (X-Region: X,Y,W,H) and says how many parts of its frame
// are still to come (X-Regions-Left); a frame is drawn only once its last part is here, so no
// one sees half of it. A whole part (0,0 and the picture's size) tells the picture's size. A
// part with no X-Region is a server without regions: a whole picture of its own.

export class RegionError extends Error {}

const NUMBER = /^\d+$/;
const REGION = /^(\d+),(\d+),(\d+),(\d+)$/;

// The part's rectangle and how many parts follow it; null without X-Region.
export function regionOf(headers) {
    const text = headers.get("x-region");
    if (text === undefined)
        return null;
    const match = REGION.exec(text);
    const left = headers.get("x-regions-left");
    if (match === null || !NUMBER.test(left || ""))
        throw new RegionError("The stream sent a region it does not place");
    const [x, y, width, height] = match.slice(1).map(Number);
    return {x, y, width, height, left: Number(left)};
}

export function isKeepAlive(region) {
    return region !== null && region.width === 0 && region.height === 0 && region.left === 0;
}

export class RegionFrames {
    // asked: the picture's size the stream was asked for, which a whole part has.
    constructor(asked) {
        this.asked = asked;
        // The picture's size once a whole part told it; null before, and after a part without
        // a region, whose size only its JPEG tells.
        this.picture = null;
        this.parts = [];
    }

    // Whether the part is the whole picture: at 0,0 and of the size asked for, so a region
    // in the picture's top left corner is none. Without an asked size the first part's is
    // the picture's.
    isWhole(region) {
        const size = this.asked ?? this.picture;
        return region.x === 0 && region.y === 0 &&
            (size === null || (region.width === size.width && region.height === size.height));
    }

    // Takes one picture part: its frame once whole, each part {body, whole, x, y, width,
    // height} (width and height null for a picture without a region); null while parts of it
    // are still to come. Throws RegionError for a part that can not be placed.
    take(headers, body) {
        const region = regionOf(headers);
        if (region === null) {
            if (this.parts.length > 0)
                throw new RegionError("The stream's frame ended before its last region");
            this.picture = null;
            return [{body, whole: true, x: 0, y: 0, width: null, height: null}];
        }
        if (region.width === 0 || region.height === 0)
            throw new RegionError("The stream sent an empty region");
        const whole = this.isWhole(region);
        if (whole) {
            // What came before it in the frame lies under it.
            this.picture = {width: region.width, height: region.height};
            this.parts = [];
        } else if (this.picture === null) {
            throw new RegionError("The stream sent a region before its whole picture");
        } else if (region.x + region.width > this.picture.width ||
                   region.y + region.height > this.picture.height) {
            throw new RegionError("The stream sent a region outside the picture");
        }
        this.parts.push({body, whole, x: region.x, y: region.y, width: region.width,
                         height: region.height});
        if (region.left > 0)
            return null;
        const frame = this.parts;
        this.parts = [];
        return frame;
    }

    // A keep-alive: only between frames.
    keepAlive() {
        if (this.parts.length > 0)
            throw new RegionError("The stream's frame ended before its last region");
    }
}
