/** Where the footer link leads: the maker's contact page. */
export const contactUrl = 'https://telvaro.com/contact';
