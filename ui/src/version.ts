/** The product name, shown in the title, the top bar and the brand mark. */
export const PRODUCT_NAME = 'Corvanta';

/** The version of the page; the back end reports the same one in crash reports. */
export const APP_VERSION: string = __APP_VERSION__;
